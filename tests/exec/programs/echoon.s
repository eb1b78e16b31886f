; EON picks the voices that feed the echo. The 65816 side uploads an SPC700
; program through the boot ROM's handshake on $2140-$2143 and stores what it
; hands back at $0100 on, then $A5 at $01F0 (as dspreset.s does).
;
; The SPC700 side soft-resets the DSP, then runs with echo writes on: echo
; buffer at $8000 (ESA $80, EDL 1: 2 KiB), feedback 0, FIR tap 0 at $7F and
; the others 0, echo volumes $40. Voices 0 and 1 play sample 0 (a constant
; level) with GAIN $7F, voice 0 at volume $40, voice 1 at $10. For each EON
; in turn ($02, $01, $03) it waits 40 ms, more than the buffer's 16 ms, and
; takes the eight bytes at $8100 (two stereo samples of what fed the echo).
;
; Work RAM: $0100-$0107 with EON $02, $0108-$010F with $01, $0110-$0117
; with $03.

.p816
.smart -

.include "lorom.inc"
.include "apu.inc"

RESULTS = $0100
DONE = $01F0
SPC_RESULTS = $40                        ; where the SPC700 collects them
RESULT_COUNT = 24

.segment "CODE"

reset:
        boot_native
        apu_run_and_collect spc_program, spc_program_end_all - spc_program, RESULTS, RESULT_COUNT, DONE

nmi:
irq:
stub_rti:
        rti

; ---- SPC700 code, assembled as bytes; it runs at $0200 ----------------------

.macro spc_take at                        ; the eight bytes at $8100
.repeat 8, I
        .byte $E5, <($8100 + I), >($8100 + I), $C4, at + I   ; MOV A,!abs; MOV dp,A
.endrepeat
.endmacro

SPC_BASE = $0200
.define SPC(label) (SPC_BASE + (label) - spc_program)

spc_program:
        .byte $8F, $08, $FA               ; timer 0 target 8: 1 kHz
        .byte $8F, $01, $F1               ; timer 0 on
        spc_dsp $6C, $E0                  ; soft reset, mute, echo writes off
        spc_wait_ms 2
        spc_dsp $5D, $04                  ; directory at $0400
        spc_dsp $0C, $7F                  ; main volumes
        spc_dsp $1C, $7F
        spc_dsp $2C, $40                  ; echo volumes
        spc_dsp $3C, $40
        spc_dsp $0D, $00                  ; feedback 0
        spc_dsp $6D, $80                  ; echo buffer at $8000
        spc_dsp $7D, $01                  ; 2 KiB
        spc_dsp $0F, $7F                  ; FIR: tap 0 only
        spc_dsp $1F, $00
        spc_dsp $2F, $00
        spc_dsp $3F, $00
        spc_dsp $4F, $00
        spc_dsp $5F, $00
        spc_dsp $6F, $00
        spc_dsp $7F, $00
        spc_dsp $00, $40                  ; voice 0
        spc_dsp $01, $40
        spc_dsp $02, $00
        spc_dsp $03, $10
        spc_dsp $04, $00
        spc_dsp $07, $7F
        spc_dsp $10, $10                  ; voice 1
        spc_dsp $11, $10
        spc_dsp $12, $00
        spc_dsp $13, $10
        spc_dsp $14, $00
        spc_dsp $17, $7F
        spc_dsp $2D, $00                  ; no pitch modulation
        spc_dsp $3D, $00                  ; no noise
        spc_dsp $4D, $02                  ; echo from voice 1
        spc_dsp $6C, $00                  ; running, echo writes on
        spc_dsp $4C, $03                  ; key on voices 0 and 1
        .byte $E4, $FD                    ; MOV A,$FD: the timer from here
        spc_wait_ms 40
        spc_take SPC_RESULTS
        spc_dsp $4D, $01                  ; echo from voice 0
        spc_wait_ms 40
        spc_take SPC_RESULTS + 8
        spc_dsp $4D, $03                  ; echo from both
        spc_wait_ms 40
        spc_take SPC_RESULTS + 16
        spc_send_results SPC_RESULTS, RESULT_COUNT
spc_program_end:
        .assert SPC(spc_program_end) <= $0400, error, "the SPC700 code runs into the directory"

; Directory and sample, uploaded with the code (padding up to $0400).
        .res $0400 - SPC(spc_program_end), $00
        .word $0410, $0410                ; sample 0: start and loop
        .res 12, $00
        .byte $C3                         ; shift 12, end with loop
        .res 8, $44                       ; a constant level
spc_program_end_all:

.segment "HEADER"
        lorom_header "TOLVANE ECHO VOICES  ", nmi, irq
