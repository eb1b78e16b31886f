; The CPU's longest steps under HDMA on every visible line (one channel of
; mode 2 to $210D, a one-line entry for each of lines 0-224): 16-bit
; read-modify-writes at abs,X and at dp,X off a page boundary, JSL and RTL,
; (sr,S),Y, PEI, MVN, a slow register read and a varying run of NOPs, so
; the lines' stops fall in every part of them frame after frame. NMI stays
; off; what they leave in work RAM follows every stop.
;
;   $0010  passes of the loop (16-bit)
;   $0012  running sum of what the loop read (16-bit)
;   $0200  words the read-modify-writes turn over

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        boot_native
        lda #$02
        sta $4300
        lda #$0D
        sta $4301
        ldx #<table
        stx $4302
        ldx #>table
        stx $4303
        stz $4304
        lda #$01
        sta $420C
        rep #$30
        .a16
        .i16
        lda #$0001
        tcd                     ; the direct page off a page boundary
        ldx #$0000
        stx $0F
        stx $11
pass:   lda $0F
        and #$0007
        tay
spin:   nop                     ; 0-7 NOPs: the phase moves on every pass
        dey
        bpl spin
        lda $0F
        and #$00FE
        tax
        asl $0200,x             ; 9 cycles
        rol $0201,x
        rol $20,x               ; 9 cycles (DL = 1)
        jsl far
        lda $4016               ; a 12-cycle access
        pea $0200
        ldy #$0002
        lda (1,s),y             ; 8 cycles
        ply
        adc $11
        sta $11
        pei ($20)
        pla
        ldx #$0200
        ldy #$0300
        lda #$0003
        mvn $00, $00            ; four bytes, one step each
        inc $0F
        bra pass

far:    lda $0200
        eor #$5A5A
        sta $0200
        rtl

nmi:
irq:
stub_rti:
        rti

table:
.repeat 225, line
        .byte 1
        .word line
.endrepeat
        .byte 0

.segment "HEADER"
        lorom_header "TOLVANE HDMA LONG    ", nmi, irq
