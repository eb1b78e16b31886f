; Open bus in the CPU's own registers: each read below leaves its result in
; work RAM. The byte on the data bus before the read of an absolute operand
; is the operand's high byte ($42, $40); before that of a long one, its bank
; byte ($00). The bits a register does not drive read that byte.
;
;   $0100  P after BIT $4210 (V is bit 6 of the byte read)
;   $0101  $4210      $0102  $4211      $0103  $4212
;   $0104  $4016      $0105  $4017      $0106  $4200 (write-only)
;   $0107  $420F (unused)               $0108  $4211 through a long address
;   $0109  16-bit read of $4210/$4211 (the second byte's bus holds the first)
;   $0110  $A5 once done
;   $0111  $2137 (latches the counters, drives no bit)
;   $0112  $430C      $0113  $430D      $0114  $430E (nothing answers)

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        boot_native
        lda #$00
        bit $4210
        php
        pla
        sta $0100
        lda $4210
        sta $0101
        lda $4211
        sta $0102
        lda $4212
        sta $0103
        lda $4016
        sta $0104
        lda $4017
        sta $0105
        lda $4200
        sta $0106
        lda $420F
        sta $0107
        lda f:$004211
        sta $0108
        rep #$20
        lda $4210
        sta $0109
        sep #$20
        lda $2137
        sta $0111
        lda $430C
        sta $0112
        lda $430D
        sta $0113
        lda $430E
        sta $0114
        lda #$A5
        sta $0110
forever:
        bra forever

nmi:
irq:
stub_rti:
        rti

.segment "HEADER"
        lorom_header "TOLVANE OPEN BUS     ", nmi, irq
