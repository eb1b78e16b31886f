; Mode 7 with its matrix set per line by HDMA and a zoom stepped once a
; frame. Channels 1 and 2 write M7A and M7D (mode 2, each register twice)
; from one table in work RAM: two repeat entries of 112 lines, so line L
; (1-224) gets unit L - 1, which is $0100 + zoom + L - 1. After each return
; of a BIT $4210 / BPL wait the zoom goes up by one and the table is
; written again, in the vertical blank.
;
;   $0010  zoom (16-bit)      $0012  returns of the wait (16-bit)

.p816
.smart -

.include "lorom.inc"

TABLE = $7E2000

.segment "CODE"

reset:
        boot_native
        lda #$07
        sta $2105
        stz $211A
        stz $211C
        stz $211C
        stz $211D
        stz $211D
        stz $211F
        stz $211F
        stz $2120
        stz $2120
        lda #$F0                        ; repeat, 112 lines
        sta f:TABLE
        sta f:TABLE+225
        lda #$00
        sta f:TABLE+450
        lda #$02                        ; channel 1: mode 2 to M7A
        sta $4310
        lda #$1B
        sta $4311
        lda #$02                        ; channel 2: mode 2 to M7D
        sta $4320
        lda #$1E
        sta $4321
        rep #$30
        .a16
        .i16
        lda #.loword(TABLE)
        sta $4312
        sta $4322
        sep #$20
        .a8
        lda #^TABLE
        sta $4314
        sta $4324
        rep #$20
        .a16
        stz $0010
        stz $0012
        jsr build
        sep #$20
        .a8
        lda #$06
        sta $420C
        lda #$0F
        sta $2100
loop:   sep #$20
        .a8
wait:   bit $4210
        bpl wait
        rep #$20
        .a16
        inc $0010
        inc $0012
        jsr build
        bra loop

; The 224 units from the zoom (16-bit registers).
build:  lda $0010
        clc
        adc #$0100
        ldx #0
@a:     sta f:TABLE+1,x
        inc a
        inx
        inx
        cpx #224
        bne @a
        ldx #0
@b:     sta f:TABLE+226,x
        inc a
        inx
        inx
        cpx #224
        bne @b
        rts

nmi:
irq:
stub_rti:
        rti

.segment "HEADER"
        lorom_header "TOLVANE MODE 7 STEP  ", nmi, irq
