; Double-buffered indirect HDMA: channel 0 writes INIDISP on every line
; from one of two buffers, $7E:2000 or $7F:2000 (the table's two repeat
; entries of 112 lines point there; the indirect bank chooses the buffer).
; After each NMI the program fills the back buffer with line L's brightness
; (L + n) mod 16 for the frame n about to be shown, and the next NMI makes it
; the front one by writing the indirect bank. $0010: n (16-bit).
.p816
.smart -
.include "lorom.inc"
.segment "CODE"
reset:
        boot_native
        ldx #0
@clr:   stz $2101,x
        inx
        cpx #$33
        bne @clr
        stz $2121
        lda #$FF
        sta $2122
        lda #$7F
        sta $2122
        stz $212C
        stz $0010
        stz $0011
        stz $0012                       ; front: 0 = $7E, 1 = $7F
        lda #$40
        sta $4300                       ; indirect, one byte a unit
        stz $4301                       ; to INIDISP
        lda #<table
        sta $4302
        lda #>table
        sta $4303
        stz $4304
        lda #$7E
        sta $4307
        jsr fill
        lda #$01
        sta $420C
        lda #$80
        sta $4200
loop:   wai
        jsr fill
        bra loop

; Fills the back buffer for frame n + 1.
fill:   rep #$30
        .a16
        .i16
        lda $0010
        inc a
        sta $0014
        ldx #0
        sep #$20
        .a8
        lda $0012
        beq @to7f
@l7e:   txa
        clc
        adc $0014
        and #$0F
        sta $7E2000,x
        inx
        cpx #224
        bne @l7e
        bra @done
@to7f:  txa
        clc
        adc $0014
        and #$0F
        sta $7F2000,x
        inx
        cpx #224
        bne @to7f
@done:  sep #$10
        .i8
        rts

nmi:    pha
        lda $0012
        eor #$01
        sta $0012
        clc
        adc #$7E
        sta $4307
        rep #$20
        .a16
        inc $0010
        sep #$20
        .a8
        pla
irq:
stub_rti:
        rti

table:  .byte $F0, $00, $20, $F0, $70, $20, $00

.segment "HEADER"
        lorom_header "TOLVANE HDMA SWAP    ", nmi, irq
