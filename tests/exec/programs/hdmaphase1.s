; The CPU's resumption after HDMA lines on 1 channel (hdmaphase.inc).
CHANNELS = 1
.include "hdmaphase.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA PHASE 1 ", nmi, irq
