; Sprites over mode 7 with colour math and windows: the 128 moving sprites
; and the mode 7 map of the HDMA program (HDMA writes M7A and M7D every
; line), the sprites on the sub screen too, BG1 and the backdrop half-added
; to the sub screen (or to the fixed colour, which a third HDMA channel
; steps every line) outside the colour window (window 2, 64-191); BG1 and
; the sprites are masked on the main screen outside window 1 (40-215).
;
;   $0000-$0001  frames seen by the NMI handler
;   $0200-$041F  the OAM copy (512 bytes of entries, 32 of high bits)
;   $0500-$05FF  each sprite's x and y speeds

.p816
.smart -
.include "header.inc"

FRAMES = $0000
OAM    = $0200
SPEED  = $0500

.segment "CODE"

reset:
        wait_init
        mode7_map_tiles
        mode7_sprite_tiles
        ; A 64-colour ramp for BG1, the sprite palettes at 128.
        mode7_ramp
        sprite_palettes
        sprite_spread
        lda #$07
        sta $2105               ; mode 7
        lda #$11
        sta $212C               ; BG1 and sprites on the main screen
        stz $211A
        ; M7B = M7C = 0.
        stz $211C
        stz $211C
        stz $211D
        stz $211D
        ; Windows: 1 (40-215) inverted on BG1 and the sprites, masking them
        ; on the main screen outside it; 2 (64-191) is the colour window.
        lda #$03
        sta $2123               ; W12SEL: BG1 window 1 inverted
        lda #$83
        sta $2125               ; WOBJSEL: sprites window 1 inverted, colour window 2
        lda #40
        sta $2126
        lda #215
        sta $2127
        lda #64
        sta $2128
        lda #191
        sta $2129
        lda #$11
        sta $212E               ; TMW: BG1 and sprites
        lda #$10
        sta $212D               ; sprites on the sub screen
        ; Colour math outside the colour window, with the sub screen: BG1
        ; and the backdrop added, halved.
        lda #$12
        sta $2130               ; CGWSEL
        lda #$61
        sta $2131               ; CGADSUB
        ; HDMA 0: M7A, 1: M7D (one register written twice), 2: COLDATA
        ; (one write), every line.
        lda #$02
        sta $4300
        sta $4310
        stz $4320
        lda #$1B
        sta $4301
        lda #$1E
        sta $4311
        lda #$32
        sta $4321
        ldx #.loword(scale)
        stx $4302
        stx $4312
        ldx #.loword(coldata)
        stx $4322
        stz $4304
        stz $4314
        stz $4324
        lda #$0F
        sta $2100
        lda #$80
        sta $4200
        cli

main:
        sprite_move
        wai
        bra main

nmi:
        mode7_sprites_nmi $07      ; HDMA on channels 0-2

stub_rti:
        rti

.segment "TABLES"
; Every line its own values, in two runs of 112 lines (repeat mode): the
; scale shrinks toward the bottom of the screen; the fixed colour steps
; through red, green and blue ramps.
scale:
        .repeat 224, i
        .if i = 0 || i = 112
        .byte $80 | 112
        .endif
        .word $0180 - i
        .endrepeat
        .byte $00
coldata:
        .repeat 224, i
        .if i = 0 || i = 112
        .byte $80 | 112
        .endif
        .byte ($20 << (i .mod 3)) | ((i / 8) & $1F)
        .endrepeat
        .byte $00

wait_header "TOLVANE MODE 7 MATH  "
