; The CPU's resumption after HDMA lines on 4 channels of repeat-mode entries
; (hdmaphase.inc).
CHANNELS = 4
REPEAT = 1
.include "hdmaphase.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA PHASE R4", nmi, irq
