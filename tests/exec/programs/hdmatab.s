; HDMA tables of several forms, drawn as the fixed colour added to a black
; backdrop inside colour window 1:
;   channel 1  direct, one register ($2132, red), repeat and non-repeat
;              entries of 1 to 128 lines
;   channel 2  indirect, one register written twice ($2132: green, blue)
;   channel 3  direct, two registers (WH0 and WH1: the window's edges)
; The tables never change; HDMA starts them again every frame.

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        boot_native
        stz $2121
        stz $2122
        stz $2122                       ; backdrop black
        lda #$10
        sta $2130                       ; colour math inside the colour window only
        lda #$20
        sta $2125                       ; colour window: window 1
        sta $2131                       ; add the fixed colour to the backdrop
        stz $212C
        stz $212D
        stz $4310                       ; channel 1: direct, mode 0, $2132
        lda #$32
        sta $4311
        ldx #<red_table
        stx $4312
        ldx #>red_table
        stx $4313
        stz $4314
        lda #$42                        ; channel 2: indirect, mode 2, $2132
        sta $4320
        lda #$32
        sta $4321
        ldx #<green_blue_table
        stx $4322
        ldx #>green_blue_table
        stx $4323
        stz $4324
        stz $4327
        lda #$01                        ; channel 3: direct, mode 1, $2126/$2127
        sta $4330
        lda #$26
        sta $4331
        ldx #<window_table
        stx $4332
        ldx #>window_table
        stx $4333
        stz $4334
        lda #$0E
        sta $420C
        lda #$0F
        sta $2100
forever:
        bra forever

nmi:
irq:
stub_rti:
        rti

red_table:
        .byte 3, $21
        .byte 1, $22
        .byte $82, $23, $24
        .byte 5, $25
        .byte $81, $26
        .byte $84, $27, $28, $29, $2A
        .byte $7F, $2B
        .byte $10, $2C
        .byte $80, $2D
        .byte 0
green_blue_table:
        .byte 4
        .word .loword(gb1)
        .byte $83
        .word .loword(gb2)
        .byte 2
        .word .loword(gb3)
        .byte $81
        .word .loword(gb4)
        .byte $85
        .word .loword(gb5)
        .byte $70
        .word .loword(gb6)
        .byte 0
gb1:    .byte $41, $82
gb2:    .byte $43, $84, $45, $86, $47, $88
gb3:    .byte $49, $8A
gb4:    .byte $4B, $8C
gb5:    .byte $4D, $8E, $4F, $90, $51, $92, $53, $94, $55, $96
gb6:    .byte $57, $98
window_table:
        .byte 10, 20, 200
        .byte $83, 30, 100, 40, 110, 50, 120
        .byte 1, 0, 255
        .byte 100, 64, 191
        .byte 0

.segment "HEADER"
        lorom_header "TOLVANE HDMA TABLES  ", nmi, irq
