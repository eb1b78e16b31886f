; The CPU's resumption after HDMA lines on 2 channels (hdmaphase.inc).
CHANNELS = 2
.include "hdmaphase.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA PHASE 2 ", nmi, irq
