.p816
.include "lorom.inc"
.segment "CODE"
reset:
nmi:
irq:
stub_rti: rti
.segment "HEADER"
        lorom_header "TOLVANE PLACEHOLDER  ", nmi, irq
