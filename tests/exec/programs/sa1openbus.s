; Open bus on an SA-1 board: from the S-CPU, banks $50-$7D hold nothing of
; the cartridge, so a read gives the byte last on the data bus, a long
; operand's bank byte. The SA-1 stays in reset. Results in work RAM:
;   $0F00  $50:0000    $0F01  $5F:8000    $0F02  $7D:1234
;   $0F10  $A5 once done

.p816
.smart -
.include "sa1.inc"

.segment "CODE"

reset:
        sei
        clc
        xce
        rep #$30
        .a16
        .i16
        ldx #$1FFF
        txs
        sep #$20
        .a8
        lda f:$500000
        sta f:$000F00
        lda f:$5F8000
        sta f:$000F01
        lda f:$7D1234
        sta f:$000F02
        lda #$A5
        sta f:$000F10
forever:
        bra forever

unused_vector:
        rti

.segment "HEADER"
        sa1_header "TOLVANE SA1 OPEN BUS ", unused_vector
