; The $4210 wait under HDMA on 1 channel (hdmawait.inc).
CHANNELS = 1
.include "hdmawait.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA WAIT 1  ", nmi, irq
