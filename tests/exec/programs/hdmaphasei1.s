; The CPU's resumption after HDMA lines on 1 channel of indirect one-line entries
; (hdmaphase.inc).
CHANNELS = 1
INDIRECT = 1
.include "hdmaphase.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA PHASE I1", nmi, irq
