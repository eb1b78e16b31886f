; SA-1 BW-RAM write protection, written from both processors. BWPA 0 guards
; BW-RAM $0000-$00FF. For each of the four enable settings (SBWE, CBWE) =
; (0, 0), (1, 0), (0, 1), (1, 1), case i = 0..3, each processor writes three
; bytes: one through its $6000 window and one through bank $40 into the
; guarded area, one through bank $40 above it.
;
;   main CPU  $00:6010 + i = $80 + i   $40:0040 + i = $90 + i   $40:0110 + i = $A0 + i
;   SA-1      $00:6020 + i = $C0 + i   $40:0050 + i = $D0 + i   $40:0120 + i = $E0 + i
;
; The SA-1 sets CBWE and writes first, then the main CPU writes under the
; same setting. At the end the main CPU copies BW-RAM $0000-$007F to work
; RAM $1000-$107F and $0100-$017F to $1080-$10FF, then stores $A5 at $0F00.
; BW-RAM $0000-$01FF is cleared first (SBWE set).
;
; Hand-over through I-RAM: GO ($30F1 on the main CPU, $00F1 on the SA-1)
; = i + 1 starts case i on the SA-1; MBOX ($30F0 / $00F0) = i + 2 says its
; writes are done (1: the SA-1 is ready). Both sides: A 8-bit, X, Y 16-bit.

.p816
.smart -
.include "native.inc"
.include "sa1.inc"

CCNT  = $2200
CRV   = $2203
BMAPS = $2224
BMAP  = $2225
SBWE  = $2226
CBWE  = $2227
BWPA  = $2228
SIWP  = $2229
CIWP  = $222A

MBOX  = $00F0                   ; as the SA-1 sees I-RAM (add $3000 for the main CPU)
GO    = $00F1
DONE  = $0F00
COPY  = $1000

.segment "CODE"

; ---------------------------------------------------------------------------
; Main CPU.

reset:
        native_a8_i16
        stz DONE
        lda #<sa1_start
        sta CRV
        lda #>sa1_start
        sta CRV+1
        lda #$FF
        sta SIWP
        stz BMAPS
        stz BWPA
        lda #$80
        sta SBWE
        lda #0
        ldx #0
@clear: sta $400000,x
        inx
        cpx #$0200
        bne @clear
        stz $3000+MBOX
        stz $3000+GO
        stz CCNT                ; the SA-1 starts
        lda #1
        jsr wait_mbox

        ldx #0
@case:  lda sbwe_of_case,x
        sta SBWE
        txa
        inc a
        sta $3000+GO
        inc a
        jsr wait_mbox
        txa
        clc
        adc #$80
        sta $6010,x
        clc
        adc #$10
        sta $400040,x
        clc
        adc #$10
        sta $400110,x
        inx
        cpx #4
        bne @case

        ldx #0
@copy:  lda $400000,x
        sta COPY,x
        lda $400100,x
        sta COPY+$80,x
        inx
        cpx #$80
        bne @copy
        lda #$A5
        sta DONE
@stop:  bra @stop

; Waits until MBOX reaches A.
wait_mbox:
@w:     cmp $3000+MBOX
        bne @w
        rts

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
        stz BMAP
        lda #1
        sta MBOX

        ldx #0
@case:  txa
        inc a
@go:    cmp GO
        bne @go
        lda cbwe_of_case,x
        sta CBWE
        txa
        clc
        adc #$C0
        sta $6020,x
        clc
        adc #$10
        sta $400050,x
        clc
        adc #$10
        sta $400120,x
        txa
        clc
        adc #2
        sta MBOX
        inx
        cpx #4
        bne @case
@idle:  bra @idle

sbwe_of_case:   .byte $00, $80, $00, $80
cbwe_of_case:   .byte $00, $00, $80, $80

.segment "HEADER"
        sa1_header "TOLVANE SA1 BWRAM    ", unused_vector
