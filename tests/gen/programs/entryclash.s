; A program of ours whose code lies at the title's compiled entry addresses
; ($00:80F1, $00:84FF, $00:876C, $00:97BF and six in bank $17) and does
; something else there: each routine counts its calls and notes itself as
; the last one run. The NMI handler calls all ten every frame with M = 1 and
; X = 0 (the widths the title's routines are compiled for), some through the
; bank-$80 and bank-$97 mirrors, then shows the frame count as the backdrop.
;
;   $0200-$0209  calls of each routine (8-bit)
;   $0210        the routine that ran last (0-9)
;   $0212        frames (8-bit)

.p816
.smart -
.include "native.inc"

COUNT  = $0200
LAST   = $0210
FRAMES = $0212

.macro body k
        inc COUNT + k
        lda #k
        sta LAST
.endmacro

.segment "AT80F1"     ; called as $80:80F1
        body 0
        rtl
.segment "AT84FF"
        body 1
        rts
.segment "AT876C"
        body 2
        rtl
.segment "AT97BF"
        body 3
        rts

.segment "AT17A57C"
        body 4
        rtl
.segment "AT17A5BC"   ; called as $97:A5BC
        body 5
        rtl
.segment "AT17A5FC"
        body 6
        rtl
.segment "AT17A63C"
        body 7
        rtl
.segment "AT17A67C"
        body 8
        rtl
.segment "AT17A6BD"
        body 9
        rtl

.segment "CODE"

reset:
        native_dp0_a8_i16
        lda #$00
        pha
        plb
        stz $420B
        stz $420C
        ldx #$0000
@clear: stz COUNT,x
        inx
        cpx #$0020
        bne @clear
        lda #$0F
        sta $2100
        lda #$80
        sta $4200
@wait:  wai
        bra @wait

nmi:
        rep #$30
        .a16
        .i16
        pha
        phx
        phy
        phb
        sep #$20
        .a8
        lda #$00
        pha
        plb
        lda $4210
        jsl $8080F1
        jsr $84FF
        jsl $00876C
        jsr $97BF
        jsl $17A57C
        jsl $97A5BC
        jsl $17A5FC
        jsl $17A63C
        jsl $17A67C
        jsl $17A6BD
        inc FRAMES
        stz $2121
        lda FRAMES
        sta $2122
        lda LAST
        sta $2122
        rep #$30
        .a16
        .i16
        plb
        ply
        plx
        pla
stub_rti:
        rti

.segment "HEADER"
        .byte "TOLVANE ENTRY CLASH  "
        .byte $20, $00, $0A, $00, $01, $01, $00
        .word $FFFF, $0000
        .word 0, 0, .loword(stub_rti), .loword(stub_rti), .loword(stub_rti)
        .word .loword(nmi), 0, .loword(stub_rti)
        .word 0, 0, .loword(stub_rti), 0, .loword(stub_rti)
        .word .loword(stub_rti), .loword(reset), .loword(stub_rti)
