; Where a BIT $4210 / BPL wait returns, frame after frame. The counters are
; latched first thing out of reset, then after every return of the wait;
; NMI stays off and nothing else runs, so from one frame to the next the
; return moves by the frame's length less its DRAM refresh stops, modulo
; the wait's 52 master cycles, and a return in the first cycles after the
; flag rises comes twice.
;
;   $0F00  H and V counters at the first instruction (16-bit each)
;   $0010  4 x returns of the wait (16-bit)
;   $1000  per return: H counter, V counter (16-bit each, as read: low byte,
;          then the high byte with the open-bus bits)

.p816
.smart -

.include "lorom.inc"

.segment "CODE"

reset:
        lda $2137
        lda $213C
        sta $0F00
        lda $213C
        sta $0F01
        lda $213D
        sta $0F02
        lda $213D
        sta $0F03
        boot_native
        rep #$10
        .i16
        ldx #0
        stx $0010
wait:   bit $4210
        bpl wait
        lda $2137
        lda $213C
        sta $1000,x
        lda $213C
        sta $1001,x
        lda $213D
        sta $1002,x
        lda $213D
        sta $1003,x
        inx
        inx
        inx
        inx
        stx $0010
        bra wait

nmi:
irq:
stub_rti:
        rti

.segment "HEADER"
        lorom_header "TOLVANE NMI PHASE    ", nmi, irq
