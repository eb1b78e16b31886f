; The CPU's resumption after HDMA lines on 4 channels of indirect one-line entries
; (hdmaphase.inc).
CHANNELS = 4
INDIRECT = 1
.include "hdmaphase.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA PHASE I4", nmi, irq
