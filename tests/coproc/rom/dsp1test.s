; The DSP-1 test program on the LoROM board of up to 1 MiB: the chip's data
; register at $30-$3F:$8000-$BFFF, its status register at $C000-$FFFF.
DSP_DR   = $308000
DSP_SR   = $30C000
ROM_SIZE = $08                          ; 256 KiB
.include "dsp1body.inc"
