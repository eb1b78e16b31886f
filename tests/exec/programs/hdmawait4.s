; The $4210 wait under HDMA on 4 channels (hdmawait.inc).
CHANNELS = 4
.include "hdmawait.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA WAIT 4  ", nmi, irq
