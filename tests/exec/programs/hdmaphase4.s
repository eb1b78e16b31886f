; The CPU's resumption after HDMA lines on 4 channels (hdmaphase.inc).
CHANNELS = 4
.include "hdmaphase.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA PHASE 4 ", nmi, irq
