; SA-1 test program. The SA-1 side computes (arithmetic unit, bit reader,
; type-2 character conversion, both kinds of DMA, timer IRQ, interrupts
; from the S-CPU) and sets up a type-1 conversion; the S-CPU side reads the
; type-1 characters out of BW-RAM, takes an IRQ from the SA-1 through the
; SIV vector override, then checks every result against the table at
; $00:F000 and reports in work RAM for the test that runs it:
;
;   $0F00        $A5 when every case matched, $EE when one did not
;   $0F10 + i    0 when case i matched, 1 when it differed
;   $1000 + 64i  the bytes case i found
;
; Hand-over between the two sides goes through I-RAM: MBOX ($30F0 on the
; S-CPU, $00F0 on the SA-1) counts the SA-1's steps, GO ($30F1) the S-CPU's.
; Both sides: A 8-bit, X and Y 16-bit.

.p816
.smart -
.include "native.inc"
.include "sa1.inc"

CCNT  = $2200
SIE   = $2201
SIC   = $2202
CRV   = $2203
CNV   = $2205
CIV   = $2207
SCNT  = $2209
CIE   = $220A
CIC   = $220B
SIV   = $220E
TMC   = $2210
HCNT  = $2212
SBWE  = $2226
CBWE  = $2227
SIWP  = $2229
CIWP  = $222A
DCNT  = $2230
CDMA  = $2231
SDA   = $2232
DDA   = $2235
DTC   = $2238
BRF   = $2240
MCNT  = $2250
MA    = $2251
MB    = $2253
VBD   = $2258
VDA   = $2259
SFR   = $2300
CFR   = $2301
MR    = $2306
OVF   = $230B
VDP   = $230C

; I-RAM as the SA-1 sees it (add $3000 for the S-CPU).
RES      = $0100                ; results
TIMERS   = $00E0
IRQS     = $00E1
NMIS     = $00E2
MBOX     = $00F0
GO       = $00F1

; S-CPU work RAM.
DONE     = $0F00
VERDICT  = $0F01
STATUS   = $0F10
SFR_SEEN = $0F08
IRQ_SEEN = $0F09
TYPE1    = $0D00
COPIES   = $1000
PTR      = $0000                ; 3-byte pointer to the bytes of the case
EXP      = $0004                ; 2-byte pointer to the expected bytes
COUNT    = $0006
CASE     = $0008

.macro set16 reg, value
        lda #<(value)
        sta reg
        lda #>(value)
        sta reg+1
.endmacro

.segment "CODE"

; ---------------------------------------------------------------------------
; S-CPU.

reset:
        native_a8_i16
        stz DONE
        stz IRQ_SEEN
        set16 CRV, sa1_start
        set16 CNV, sa1_nmi
        set16 CIV, sa1_irq
        lda #$FF
        sta SIWP
        lda #$80
        sta SBWE
        sta SIE                 ; IRQ from the SA-1
        stz $30F0
        stz $30F1
        stz CCNT                ; RESET clear: the SA-1 starts

        ; Type-1 conversion: wait for the SA-1 to start it (CDMA flag).
        lda #1
        jsr wait_mbox
@cdma:  lda SFR
        and #$20
        beq @cdma
        ldx #0
@t1:    lda $402000,x           ; BW-RAM reads come back as characters
        sta TYPE1,x
        inx
        cpx #64
        bne @t1
        lda #$80
        sta CDMA                ; conversion end
        lda #$20
        sta SIC
        lda #1
        sta $30F1

        ; Interrupts to the SA-1 (RESET stays clear: no restart).
        lda #2
        jsr wait_mbox
        lda #$85                ; IRQ, message 5
        sta CCNT
        lda #3
        jsr wait_mbox
        lda #$15                ; NMI, message 5
        sta CCNT
        lda #4
        jsr wait_mbox

        ; The SA-1 raises an IRQ here; its handler comes through SIV.
        cli
@irq:   lda IRQ_SEEN
        beq @irq
        sei
        lda #5
        jsr wait_mbox

        ; Check every case.
        lda #$A5
        sta VERDICT
        ldx #0                  ; case table offset
        stz CASE
@case:  lda cases,x
        sta PTR
        lda cases+1,x
        sta PTR+1
        lda cases+2,x
        sta PTR+2
        lda cases+3,x
        beq @all
        sta COUNT
        lda cases+4,x
        sta EXP
        lda cases+5,x
        sta EXP+1
        phx
        ; Copy to COPIES + 64 * case.
        rep #$20
        .a16
        lda CASE
        and #$00FF
        asl
        asl
        asl
        asl
        asl
        asl
        tax
        sep #$20
        .a8
        ldy #0
@byte:  lda [PTR],y
        sta COPIES,x
        cmp (EXP),y
        beq @same
        phx
        rep #$20
        .a16
        lda CASE
        and #$00FF
        tax
        sep #$20
        .a8
        lda #1
        sta STATUS,x
        lda #$EE
        sta VERDICT
        plx
@same:  inx
        iny
        cpy COUNT
        bne @byte
        plx
        inx
        inx
        inx
        inx
        inx
        inx
        inc CASE
        bra @case
@all:   lda VERDICT
        sta DONE
@stop:  bra @stop

; Waits until MBOX reaches A.
wait_mbox:
@w:     cmp $30F0
        bne @w
        rts

; The SA-1's IRQ arrives here through the SIV override.
scpu_sa1_irq:
        pha
        lda SFR
        sta SFR_SEEN
        lda #$80
        sta SIC
        inc IRQ_SEEN
        pla
        rti

; The ROM's own IRQ vector: reached only when SIV is not used.
scpu_wrong_irq:
        lda #$EE
        sta DONE
        lda #$80
        sta SIC
        rti

unused_vector:
        rti

; ---------------------------------------------------------------------------
; SA-1.

sa1_start:
        sei
        clc
        xce
        rep #$18
        .i16
        sep #$20
        .a8
        ldx #$07FF
        txs
        lda #$FF
        sta CIWP
        lda #$80
        sta CBWE
        stz TIMERS
        stz IRQS
        stz NMIS

        ; Arithmetic: multiply $FFFF x 1, 1234 x -5.
        stz MCNT
        set16 MA, $FFFF
        set16 MB, 1
        ldy #RES+0
        jsr store_mr
        set16 MA, 1234
        set16 MB, -5 & $FFFF
        ldy #RES+5
        jsr store_mr
        ; Divide -1 / 2, 1000 / 7.
        lda #1
        sta MCNT
        set16 MA, $FFFF
        set16 MB, 2
        ldy #RES+10
        jsr store_mr
        set16 MA, 1000
        set16 MB, 7
        ldy #RES+15
        jsr store_mr
        ; Sums: 100 x 3 + 200 x -1 = 100; then 100 x -3 alone (below zero).
        lda #2
        sta MCNT
        set16 MA, 100
        set16 MB, 3
        set16 MA, 200
        set16 MB, -1 & $FFFF
        ldy #RES+20
        jsr store_mr
        lda OVF
        sta RES+25
        lda #2
        sta MCNT
        set16 MA, 100
        set16 MB, -3 & $FFFF
        ldy #RES+26
        jsr store_mr
        lda OVF
        sta RES+31

        ; Bit reader, auto-increment by 4.
        lda #$84
        sta VBD
        lda #<bitstream
        sta VDA
        lda #>bitstream
        sta VDA+1
        stz VDA+2
        lda VDP
        sta RES+32
        lda VDP+1
        sta RES+33
        lda VDP
        sta RES+34
        lda VDP+1
        sta RES+35
        lda VDP
        sta RES+36
        ; Fixed mode: each VBD write steps on.
        lda #<(bitstream+2)
        sta VDA
        lda #>(bitstream+2)
        sta VDA+1
        stz VDA+2
        lda #$03
        sta VBD
        lda VDP
        sta RES+37
        lda VDP+1
        sta RES+38
        lda #$05
        sta VBD
        lda VDP
        sta RES+39

        ; DMA: ROM to I-RAM (starts at the middle destination byte).
        lda #$80
        sta DCNT
        set16 SDA, dma_data
        stz SDA+2
        set16 DTC, 16
        lda #$00
        sta DDA
        lda #$06
        sta DDA+1
        ; I-RAM to BW-RAM (starts at the high destination byte).
        lda #$86
        sta DCNT
        set16 SDA, $0600
        stz SDA+2
        set16 DTC, 16
        lda #$00
        sta DDA
        lda #$10
        sta DDA+1
        stz DDA+2
        lda CFR
        and #$20
        sta RES+40
        lda #$20
        sta CIC
        ; ROM to BW-RAM: the bitmap for the type-1 conversion.
        lda #$84
        sta DCNT
        set16 SDA, t1_bitmap
        stz SDA+2
        set16 DTC, 64
        lda #$00
        sta DDA
        lda #$20
        sta DDA+1
        stz DDA+2
        lda #$20
        sta CIC

        ; Type-2 conversion of one 4-bit character into I-RAM $0400.
        stz DCNT                ; row counter back to 0
        lda #$01                ; 4 bits per pixel
        sta CDMA
        lda #$A0
        sta DCNT
        lda #$00
        sta DDA
        lda #$04
        sta DDA+1
        ldx #0
@t2:    rep #$20
        .a16
        txa
        and #$000F
        tay
        sep #$20
        .a8
        lda t2_pixels,x
        sta BRF,y
        inx
        cpx #64
        bne @t2
        stz DCNT

        ; Timer: H match at HCNT 100, three IRQs.
        set16 HCNT, 100
        lda #$01
        sta TMC
        lda #$40
        sta CIE
        cli
@tm:    lda TIMERS
        cmp #3
        bcc @tm
        sei
        stz TMC
        stz CIE
        lda #$40
        sta CIC
        lda TIMERS
        sta RES+41

        ; Type-1 conversion: 4 bits, two characters a row, from BW-RAM $2000.
        lda #$05
        sta CDMA
        lda #$B0
        sta DCNT
        set16 SDA, $2000
        stz SDA+2
        lda #$00
        sta DDA
        lda #$05
        sta DDA+1               ; conversion active, CDMA flag to the S-CPU
        lda #1
        sta MBOX
@go:    lda GO
        beq @go
        stz DCNT

        ; Interrupts from the S-CPU.
        lda #$90                ; SA-1 IRQ and NMI
        sta CIE
        cli
        lda #2
        sta MBOX
@wi:    lda IRQS
        beq @wi
        lda #3
        sta MBOX
@wn:    lda NMIS
        beq @wn
        lda IRQS
        sta RES+42
        lda NMIS
        sta RES+43
        lda CFR
        and #$0F
        sta RES+44
        sei
        lda #4
        sta MBOX

        ; IRQ to the S-CPU through the SIV override, message 9.
        set16 SIV, scpu_sa1_irq
        lda #$C9
        sta SCNT
        lda #5
        sta MBOX
@idle:  bra @idle

; MR bytes 0-4 to (Y).
store_mr:
        ldx #0
@b:     lda MR,x
        sta a:0,y
        iny
        inx
        cpx #5
        bne @b
        rts

sa1_irq:
        pha
        lda CFR
        bit #$40
        beq @not_timer
        inc TIMERS
        lda #$40
        sta CIC
        pla
        rti
@not_timer:
        inc IRQS
        lda #$80
        sta CIC
        pla
        rti

sa1_nmi:
        pha
        inc NMIS
        lda #$10
        sta CIC
        pla
        rti

bitstream:
        .byte $A5, $3C, $F0, $0F, $96, $69, $12, $34

dma_data:
        .byte $11, $22, $33, $44, $55, $66, $77, $88, $99, $AA, $BB, $CC, $DD, $EE, $F0, $01

t1_bitmap:
        .byte $10, $32, $54, $76, $98, $BA, $DC, $FE, $43, $65, $87, $A9, $CB, $ED, $0F, $21
        .byte $76, $98, $BA, $DC, $FE, $10, $32, $54, $A9, $CB, $ED, $0F, $21, $43, $65, $87
        .byte $DC, $FE, $10, $32, $54, $76, $98, $BA, $0F, $21, $43, $65, $87, $A9, $CB, $ED
        .byte $32, $54, $76, $98, $BA, $DC, $FE, $10, $65, $87, $A9, $CB, $ED, $0F, $21, $43

t2_pixels:
        .byte $01, $06, $0B, $00, $05, $0A, $0F, $04, $08, $0D, $02, $07, $0C, $01, $06, $0B
        .byte $0F, $04, $09, $0E, $03, $08, $0D, $02, $06, $0B, $00, $05, $0A, $0F, $04, $09
        .byte $0D, $02, $07, $0C, $01, $06, $0B, $00, $04, $09, $0E, $03, $08, $0D, $02, $07
        .byte $0B, $00, $05, $0A, $0F, $04, $09, $0E, $02, $07, $0C, $01, $06, $0B, $00, $05

; Cases: 24-bit address of the bytes, count, expected bytes; count 0 ends.
cases:
        .faraddr $003100
        .byte 5
        .addr exp_mul1
        .faraddr $003105
        .byte 5
        .addr exp_mul2
        .faraddr $00310A
        .byte 5
        .addr exp_div1
        .faraddr $00310F
        .byte 5
        .addr exp_div2
        .faraddr $003114
        .byte 6
        .addr exp_sum1
        .faraddr $00311A
        .byte 6
        .addr exp_sum2
        .faraddr $003120
        .byte 5
        .addr exp_bits_auto
        .faraddr $003125
        .byte 3
        .addr exp_bits_fixed
        .faraddr $003128
        .byte 1
        .addr exp_dma_flag
        .faraddr $003129
        .byte 1
        .addr exp_timer
        .faraddr $00312A
        .byte 3
        .addr exp_to_sa1
        .faraddr $003400
        .byte 32
        .addr exp_type2
        .faraddr $003600
        .byte 16
        .addr dma_data
        .faraddr $401000
        .byte 16
        .addr dma_data
        .faraddr $000D00
        .byte 64
        .addr exp_type1
        .faraddr $000F08
        .byte 2
        .addr exp_to_scpu
        .faraddr $000000
        .byte 0
        .addr 0

.segment "EXPECT"
exp_mul1:       .byte $FF, $FF, $FF, $FF, $00
exp_mul2:       .byte $E6, $E7, $FF, $FF, $00
exp_div1:       .byte $FF, $FF, $01, $00, $00
exp_div2:       .byte $8E, $00, $06, $00, $00
exp_sum1:       .byte $64, $00, $00, $00, $00, $00
exp_sum2:       .byte $D4, $FE, $FF, $FF, $FF, $80
exp_bits_auto:  .byte $A5, $3C, $CA, $03, $3C
exp_bits_fixed: .byte $FE, $C1, $0F
exp_dma_flag:   .byte $20
exp_timer:      .byte $03
exp_to_sa1:     .byte $01, $01, $05
exp_to_scpu:    .byte $C9, $01
exp_type2:
        .byte $AA, $66, $55, $33, $AA, $99, $55, $CC, $AA, $66, $55, $33, $AA, $99, $55, $CC
        .byte $4B, $26, $5A, $C9, $D2, $B6, $96, $4D, $B4, $92, $A5, $6C, $2D, $9B, $69, $24
exp_type1:
        .byte $55, $33, $AA, $99, $55, $CC, $AA, $66, $55, $33, $AA, $99, $55, $CC, $AA, $66
        .byte $0F, $00, $78, $07, $C3, $3F, $1E, $FE, $F0, $F0, $87, $80, $3C, $03, $E1, $1F
        .byte $55, $33, $AA, $99, $55, $CC, $AA, $66, $55, $33, $AA, $99, $55, $CC, $AA, $66
        .byte $0F, $FF, $78, $F8, $C3, $C0, $1E, $01, $F0, $0F, $87, $7F, $3C, $FC, $E1, $E0

.segment "HEADER"
        sa1_header "TOLVANE SA1 TEST     ", scpu_wrong_irq
