; Sound program of the stand-in title (SPC700), uploaded to audio RAM $0200
; at boot and started there. It sets up the S-DSP, then plays a 32-step tune
; on two voices for ever, one step every TEMPO ticks of timer 0 (50 Hz). It
; never reads the communication ports, so the main processor's timing does
; not change what it plays.
;
; Audio RAM: $0000-$0003 variables, $0100-$01EF stack, $0200 code and
; tables, $0300 sample directory, $0310 samples.

.p816
.smart -

.include "spc700.inc"

.export spc_image, spc_image_len

; I/O registers of the sound unit
CONTROL  = $F1
DSP_ADDR = $F2
DSP_DATA = $F3
T0TARGET = $FA
T0OUT    = $FD

; S-DSP registers
KON  = $4C
SRCN = $04
ADSR1 = $05
ADSR2 = $06

; variables (direct page 0)
TICKS = $00             ; ticks left in this step
STEP  = $01             ; step of the tune, 0..SONG_LEN-1
KEYS  = $02             ; voices to key on in this step

TEMPO    = 10
SONG_LEN = 32

.segment "BANK01"
spc_image:
.org $0200

start:
        spc_clrp
        spc_mov_x_imm $EF
        spc_mov_sp_x
        spc_mov_x_imm 0
init_loop:
        spc_mov_a_absx init_table
        spc_cmp_a_imm $FF
        spc_beq init_done
        spc_mov_dp_a DSP_ADDR
        spc_inc_x
        spc_mov_a_absx init_table
        spc_mov_dp_a DSP_DATA
        spc_inc_x
        spc_bra init_loop
init_done:
        spc_mov_dp_imm T0TARGET, 160    ; 8000 Hz / 160 = 50 Hz
        spc_mov_dp_imm CONTROL, $01     ; timer 0 on
        spc_mov_dp_imm TICKS, 1
        spc_mov_dp_imm STEP, 0
tick:
        spc_mov_a_dp T0OUT              ; reading clears the counter
        spc_beq tick
        spc_dec_dp TICKS
        spc_bne tick
        spc_mov_dp_imm TICKS, TEMPO
        spc_mov_dp_imm KEYS, 0
        spc_mov_x_dp STEP
        spc_mov_a_absx melody
        spc_beq no_melody
        spc_mov_y_imm $00               ; voice 0
        spc_call set_pitch
        spc_or_dp_imm KEYS, $01
no_melody:
        spc_mov_x_dp STEP
        spc_mov_a_absx bass
        spc_beq no_bass
        spc_mov_y_imm $10               ; voice 1
        spc_call set_pitch
        spc_or_dp_imm KEYS, $02
no_bass:
        spc_mov_dp_imm DSP_ADDR, KON
        spc_mov_a_dp KEYS
        spc_mov_dp_a DSP_DATA
        spc_inc_dp STEP
        spc_mov_a_dp STEP
        spc_cmp_a_imm SONG_LEN
        spc_bne tick
        spc_mov_dp_imm STEP, 0
        spc_bra tick

; A = note number (1 and up), Y = the voice's register base ($00, $10, ...).
set_pitch:
        spc_asl_a
        spc_mov_x_a
        spc_mov_a_y
        spc_or_a_imm $02                ; VxPITCHL
        spc_mov_dp_a DSP_ADDR
        spc_mov_a_absx pitch_table - 2
        spc_mov_dp_a DSP_DATA
        spc_inc_dp DSP_ADDR             ; VxPITCHH
        spc_mov_a_absx pitch_table - 1
        spc_mov_dp_a DSP_DATA
        spc_ret

; S-DSP set-up: register, value pairs, ended by $FF.
init_table:
        .byte $6C, $20          ; FLG: no reset, not muted, echo writes off
        .byte $0C, $60, $1C, $60 ; main volume
        .byte $2C, $00, $3C, $00 ; echo volume
        .byte $4D, $00, $3D, $00, $2D, $00 ; no echo, noise or pitch modulation
        .byte $5D, >sample_dir  ; sample directory page
        .byte $5C, $00          ; no key-off
        .byte $00, $50, $01, $50, SRCN, $00, ADSR1, $8F, ADSR2, $B2   ; voice 0: lead
        .byte $10, $48, $11, $48, SRCN + $10, $01, ADSR1 + $10, $8F, ADSR2 + $10, $D4 ; voice 1: bass
        .byte $FF

; Pitch values for notes 1..15 (C3 to C5). Both samples are 32 samples
; long per cycle, so pitch = f * 4096 * 32 / 32000 = f * 4.096.
.define PITCH(f100) ((f100) * 1024 / 25000)
pitch_table:
        .word PITCH(13081), PITCH(14683), PITCH(16481), PITCH(17461)
        .word PITCH(19600), PITCH(22000), PITCH(24694), PITCH(26163)
        .word PITCH(29366), PITCH(32963), PITCH(34923), PITCH(39200)
        .word PITCH(44000), PITCH(49388), PITCH(52325)

; The tune (0 = hold). Notes: 1 C3, 4 F3, 5 G3, 6 A3, 8 C4, 9 D4, 10 E4,
; 11 F4, 12 G4, 13 A4, 15 C5.
melody:
        .byte 10, 0, 12, 0, 13, 12, 10, 0
        .byte 11, 0, 10, 9, 8, 0, 9, 0
        .byte 10, 0, 12, 0, 15, 13, 12, 0
        .byte 11, 10, 9, 0, 8, 0, 0, 0
bass:
        .byte 1, 0, 0, 0, 6, 0, 0, 0
        .byte 4, 0, 0, 0, 5, 0, 0, 0
        .byte 1, 0, 0, 0, 6, 0, 0, 0
        .byte 4, 0, 5, 0, 1, 0, 0, 0

        .res $0300 - *, $00
sample_dir:
        .word sample_lead, sample_lead
        .word sample_bass, sample_bass
        .res $0310 - *, $00
.include "samples.inc"
spc_end:

.reloc
spc_image_len = spc_end - start
