; Voices keyed on after a DSP reset with only GAIN written. The 65816 side
; uploads an SPC700 program through the boot ROM's handshake on
; $2140-$2143 and stores what it hands back at $0100 on, then $A5 at $01F0.
;
; The SPC700 side reads ADSR1 of voice 0 and FLG as the reset left them,
; soft-resets the DSP (FLG $E0, then $20), sets a directory at $0400 and
; two looping samples, and keys on three voices with GAIN $7F (ADSR1 never
; written):
; - voice 0: sample 0, one block of a constant level, pitch $1000;
; - voice 1: sample 1, a square wave of two blocks, pitch $0400, modulated
;   by voice 0 (PMON bit 1);
; - voice 3: sample 1, pitch $0300, modulated by voice 2, never keyed on
;   (a silent modulator).
; It takes ENVX and OUTX of voices 0, 1 and 3 before the key-on and 1, 2, 10
; and 50 ms after, then counts each voice's end-of-sample flags for 100 ms
; (the pitch each voice plays at), and sends the bytes one by one: the byte
; on port 1, its number (from 1) on port 0, answered by the same number.
; The voices go on playing afterwards.
;
; Work RAM: $0100 ADSR1, $0101 FLG after reset; $0102-$011F six bytes per
; time (ENVX0, OUTX0, ENVX1, OUTX1, ENVX3, OUTX3); $0120-$0122 end-flag
; counts of voices 0, 1 and 3.

.p816
.smart -

.include "lorom.inc"
.include "apu.inc"

RESULTS = $0100
DONE = $01F0
SPC_RESULTS = $40                        ; where the SPC700 collects them
RESULT_COUNT = 2 + 5 * 6 + 3

.segment "CODE"

reset:
        boot_native
        apu_run_and_collect spc_program, spc_program_end_all - spc_program, RESULTS, RESULT_COUNT, DONE

nmi:
irq:
stub_rti:
        rti

; ---- SPC700 code, assembled as bytes; it runs at $0200 ----------------------

.macro spc_take at                        ; ENVX and OUTX of voices 0, 1, 3
        spc_dsp_get $08, at
        spc_dsp_get $09, at + 1
        spc_dsp_get $18, at + 2
        spc_dsp_get $19, at + 3
        spc_dsp_get $38, at + 4
        spc_dsp_get $39, at + 5
.endmacro

SPC_BASE = $0200
.define SPC(label) (SPC_BASE + (label) - spc_program)

spc_program:
        .byte $8F, $08, $FA               ; timer 0 target 8: 1 kHz
        .byte $8F, $01, $F1               ; timer 0 on
        .byte $8F, $00, SPC_RESULTS + 32  ; the end-flag counts start at 0
        .byte $8F, $00, SPC_RESULTS + 33
        .byte $8F, $00, SPC_RESULTS + 34
        spc_dsp_get $05, SPC_RESULTS      ; ADSR1 of voice 0 as reset left it
        spc_dsp_get $6C, SPC_RESULTS + 1  ; FLG
        spc_dsp $6C, $E0                  ; soft reset, mute, echo writes off
        spc_wait_ms 2
        spc_dsp $6C, $20                  ; running, not muted, echo writes off
        spc_dsp $5D, $04                  ; directory at $0400
        spc_dsp $0C, $7F                  ; main volumes
        spc_dsp $1C, $7F
        spc_dsp $00, $40                  ; voice 0
        spc_dsp $01, $40
        spc_dsp $02, $00
        spc_dsp $03, $10
        spc_dsp $04, $00
        spc_dsp $07, $7F
        spc_dsp $10, $40                  ; voice 1
        spc_dsp $11, $40
        spc_dsp $12, $00
        spc_dsp $13, $04
        spc_dsp $14, $01
        spc_dsp $17, $7F
        spc_dsp $30, $40                  ; voice 3
        spc_dsp $31, $40
        spc_dsp $32, $00
        spc_dsp $33, $03
        spc_dsp $34, $01
        spc_dsp $37, $7F
        spc_dsp $2D, $0A                  ; voices 1 and 3 pitch-modulated
        spc_take SPC_RESULTS + 2
        spc_dsp $7C, $00                  ; end flags clear
        spc_dsp $4C, $0B                  ; key on voices 0, 1 and 3
        .byte $E4, $FD                    ; MOV A,$FD: the timer from here
        spc_wait_ms 1
        spc_take SPC_RESULTS + 8
        spc_wait_ms 1
        spc_take SPC_RESULTS + 14
        spc_wait_ms 8
        spc_take SPC_RESULTS + 20
        spc_wait_ms 40
        spc_take SPC_RESULTS + 26
        ; End flags for 100 ms: each flag seen is counted and cleared.
        .byte $8F, 100, $31               ; MOV $31,#100
        .byte $8F, $7C, $F2               ; MOV $F2,#$7C
        .byte $8F, $00, $F3               ; MOV $F3,#0: end flags clear
count_flags: .byte $FA, $F3, $30               ; MOV $30,$F3
        .byte $E4, $30                    ; MOV A,$30
        spc_branch $F0, count_time             ; BEQ
        .byte $8F, $00, $F3               ; MOV $F3,#0
        spc_bit_branch $13, $30, count_v1      ; BBC $30.0
        .byte $AB, SPC_RESULTS + 32       ; INC
count_v1:    spc_bit_branch $33, $30, count_v3      ; BBC $30.1
        .byte $AB, SPC_RESULTS + 33
count_v3:    spc_bit_branch $73, $30, count_time    ; BBC $30.3
        .byte $AB, SPC_RESULTS + 34
count_time:  .byte $E4, $FD                    ; MOV A,$FD
        spc_branch $F0, count_flags            ; BEQ
        .byte $8B, $31                    ; DEC $31
        spc_branch $D0, count_flags            ; BNE
        spc_send_results SPC_RESULTS, RESULT_COUNT
spc_program_end:
        .assert SPC(spc_program_end) <= $0400, error, "the SPC700 code runs into the directory"

; Directory and samples, uploaded with the code (padding up to $0400).
        .res $0400 - SPC(spc_program_end), $00
        .word $0410, $0410                ; sample 0: start and loop
        .word $0420, $0420                ; sample 1
        .res 8, $00
        .byte $C3                         ; shift 12, end with loop
        .res 8, $44                       ; +4 every sample
        .res 7, $00
        .byte $C0                         ; shift 12
        .res 8, $44
        .byte $C3                         ; end with loop
        .res 8, $CC                       ; -4 every sample
spc_program_end_all:

.segment "HEADER"
        lorom_header "TOLVANE DSP RESET    ", nmi, irq
