; The CPU's resumption after HDMA lines on 1 channel of repeat-mode entries
; (hdmaphase.inc).
CHANNELS = 1
REPEAT = 1
.include "hdmaphase.inc"

.segment "HEADER"
        lorom_header "TOLVANE HDMA PHASE R1", nmi, irq
