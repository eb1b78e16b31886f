; The DSP-1 test program on the LoROM board for ROMs above 1 MiB (the test
; mirrors it to 2 MiB): the chip's data register at $60-$6F:$0000-$3FFF, its
; status register at $4000-$7FFF.
DSP_DR   = $600000
DSP_SR   = $604000
ROM_SIZE = $0B                          ; 2 MiB
.include "dsp1body.inc"
