; Scenes of the S-DSP played by a sound program: six scenes of voices with
; constant-level and filtered looping samples, a sample that ends without a
; loop, direct GAIN, the four GAIN slopes and ADSR envelopes down to 0, noise,
; pitch modulation and the echo, with key-offs, key-ons and registers
; rewritten while other voices play. The 65816 side uploads the SPC700
; program through the boot ROM's handshake on $2140-$2143 and stores what it
; hands back at $0200 on, then $A5 at $01F0 (as dspreset.s does).
;
; The SPC700 side runs a script of its own: a byte below $80 is a DSP
; register, written with the byte after it; $FE n waits n ms (timer 0);
; $FD lo hi takes a snapshot; $FF ends the script and sends the snapshots.
; Each scene soft-resets the DSP, sets every register, keys voices on, and
; then three times waits 300 ms, clears ENDX, waits 50 ms and takes a
; snapshot; before the second and third it keys some voices off, keys others
; on (with new samples, pitches and envelopes) and rewrites GAIN, pitch,
; sample or volume of voices that go on playing, and sometimes EON. Every
; value a snapshot takes has settled by then: the envelopes have reached
; their end, the filtered samples their constant level. Voices that are not
; pitch-modulated play at pitch 0, $1000, $2000 or $3000, so the
; interpolation's fraction stays 0 and a voice's output is constant; only
; those and no noise voice feed the echo, and the feedback is 0, so the echo
; buffer holds a constant echo input.
;
; A snapshot is 21 bytes: ENVX and OUTX of voices 0-7 in turn, ENDX (the
; voices whose sample ended a block in the 50 ms), and the four bytes at the
; start of the scene's echo buffer (the left and right echo input).
;
; The register values of the scenes were drawn at random once.
;
; Work RAM: $0200 on, 6 scenes x 3 snapshots x 21 bytes.

.p816
.smart -

.include "lorom.inc"
.include "apu.inc"

RESULTS = $0200
DONE = $01F0
SNAPSHOT = 21
RESULT_COUNT = 6 * 3 * SNAPSHOT
SPC_RESULTS = $1000                      ; where the SPC700 collects them
SPC_SCRIPT = $0400

.segment "CODE"

reset:
        boot_native
        apu_run_and_collect spc_program, spc_program_end_all - spc_program, RESULTS, RESULT_COUNT, DONE

nmi:
irq:
stub_rti:
        rti

; ---- SPC700 code, assembled as bytes; it runs at $0200 ----------------------
; Direct page: $00-$01 the script pointer, $02-$03 the snapshot pointer,
; $05-$06 the echo address being taken, $07 the number of the byte sent.

SPC_BASE = $0200
.define SPC(label) (SPC_BASE + (label) - spc_program)

spc_program:
        .byte $8F, $08, $FA               ; timer 0 target 8: 1 kHz
        .byte $8F, $01, $F1               ; timer 0 on
        .byte $8F, <SPC_SCRIPT, $00       ; MOV $00,#: the script
        .byte $8F, >SPC_SCRIPT, $01
        .byte $8F, <SPC_RESULTS, $02      ; MOV $02,#: the snapshots
        .byte $8F, >SPC_RESULTS, $03
fetch:
        .byte $8D, $00                    ; MOV Y,#0 (Y stays 0)
        .byte $F7, $00                    ; MOV A,[$00]+Y
        .byte $3A, $00                    ; INCW $00
        .byte $68, $80                    ; CMP A,#$80
        spc_branch $B0, command           ; BCS
        .byte $C4, $F2                    ; MOV $F2,A: a DSP register
        .byte $F7, $00                    ; MOV A,[$00]+Y
        .byte $3A, $00                    ; INCW $00
        .byte $C4, $F3                    ; MOV $F3,A
        spc_branch $2F, fetch             ; BRA
command:
        .byte $68, $FE                    ; CMP A,#$FE
        spc_branch $D0, not_wait          ; BNE
        .byte $F7, $00                    ; MOV A,[$00]+Y: n ms
        .byte $3A, $00                    ; INCW $00
        .byte $FD                         ; MOV Y,A
tick:   .byte $E4, $FD                    ; MOV A,$FD
        spc_branch $F0, tick              ; BEQ
        .byte $DC                         ; DEC Y
        spc_branch $D0, tick              ; BNE
        spc_branch $2F, fetch             ; BRA
not_wait:
        .byte $68, $FD                    ; CMP A,#$FD
        spc_branch $D0, send              ; BNE: $FF
        .byte $F7, $00                    ; MOV A,[$00]+Y: the echo address
        .byte $3A, $00                    ; INCW $00
        .byte $C4, $05                    ; MOV $05,A
        .byte $F7, $00                    ; MOV A,[$00]+Y
        .byte $3A, $00                    ; INCW $00
        .byte $C4, $06                    ; MOV $06,A
        .byte $CD, $08                    ; MOV X,#$08: ENVX of voice 0
voice:  .byte $D8, $F2                    ; MOV $F2,X
        .byte $E4, $F3                    ; MOV A,$F3
        .byte $D7, $02                    ; MOV [$02]+Y,A
        .byte $3A, $02                    ; INCW $02
        .byte $3D                         ; INC X: OUTX
        .byte $D8, $F2                    ; MOV $F2,X
        .byte $E4, $F3                    ; MOV A,$F3
        .byte $D7, $02                    ; MOV [$02]+Y,A
        .byte $3A, $02                    ; INCW $02
        .byte $7D                         ; MOV A,X
        .byte $60                         ; CLRC
        .byte $88, $0F                    ; ADC A,#$0F: the next voice's ENVX
        .byte $5D                         ; MOV X,A
        .byte $C8, $88                    ; CMP X,#$88
        spc_branch $D0, voice             ; BNE
        .byte $8F, $7C, $F2               ; MOV $F2,#$7C: ENDX
        .byte $E4, $F3                    ; MOV A,$F3
        .byte $D7, $02                    ; MOV [$02]+Y,A
        .byte $3A, $02                    ; INCW $02
        .byte $CD, $04                    ; MOV X,#4
echo:   .byte $F7, $05                    ; MOV A,[$05]+Y
        .byte $D7, $02                    ; MOV [$02]+Y,A
        .byte $3A, $02                    ; INCW $02
        .byte $3A, $05                    ; INCW $05
        .byte $1D                         ; DEC X
        spc_branch $D0, echo              ; BNE
        .byte $5F, <SPC(fetch), >SPC(fetch) ; JMP fetch
send:   .byte $8F, <SPC_RESULTS, $02      ; MOV $02,#: from the first snapshot
        .byte $8F, >SPC_RESULTS, $03
        .byte $8F, $00, $07               ; MOV $07,#0
send_byte:
        .byte $F7, $02                    ; MOV A,[$02]+Y
        .byte $C4, $F5                    ; MOV $F5,A: the byte on port 1
        .byte $3A, $02                    ; INCW $02
        .byte $AB, $07                    ; INC $07
        .byte $E4, $07                    ; MOV A,$07
        .byte $C4, $F4                    ; MOV $F4,A: its number on port 0
send_answer:
        .byte $64, $F4                    ; CMP A,$F4
        spc_branch $D0, send_answer       ; BNE
        .byte $E4, $02                    ; MOV A,$02
        .byte $68, <(SPC_RESULTS + RESULT_COUNT)
        spc_branch $D0, send_byte         ; BNE
        .byte $E4, $03                    ; MOV A,$03
        .byte $68, >(SPC_RESULTS + RESULT_COUNT)
        spc_branch $D0, send_byte         ; BNE
idle:   spc_branch $2F, idle              ; BRA: then idles
spc_program_end:
        .assert SPC(spc_program_end) <= $0300, error, "the SPC700 code runs into the directory"

; Directory at $0300: start and loop of each sample.
        .res $0300 - SPC(spc_program_end), $00
        .word $0340, $0340                ; sample 0
        .word $0349, $0349                ; sample 1
        .word $0352, $0352                ; sample 2
        .word $035B, $035B                ; sample 3
        .word $0364, $0364                ; sample 4
        .word $036D, $036D                ; sample 5
        .word $0376, $0376                ; sample 6
        .word $037F, $037F                ; sample 7
        .word $0388, $0388                ; sample 8
        .word $0391, $0391                ; sample 9
        .word $039A, $03A3                ; sample 10
        .res $0340 - $032C, $00
; sample 0: a constant level of 1024
        .byte $A3, $22, $22, $22, $22, $22, $22, $22, $22
; sample 1: a constant level of -2048
        .byte $B3, $EE, $EE, $EE, $EE, $EE, $EE, $EE, $EE
; sample 2: a constant level of 1024
        .byte $A3, $22, $22, $22, $22, $22, $22, $22, $22
; sample 3: a constant level of 256
        .byte $93, $11, $11, $11, $11, $11, $11, $11, $11
; sample 4: a constant level of -1280
        .byte $93, $BB, $BB, $BB, $BB, $BB, $BB, $BB, $BB
; sample 5: a constant level of 1024
        .byte $B3, $11, $11, $11, $11, $11, $11, $11, $11
; sample 6: filter 1 on a constant input, settling at -4096
        .byte $77, $CC, $CC, $CC, $CC, $CC, $CC, $CC, $CC
; sample 7: filter 2 on a constant input, settling at 2015
        .byte $7B, $11, $11, $11, $11, $11, $11, $11, $11
; sample 8: filter 1 on a constant input, settling at -1024
        .byte $77, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF
; sample 9: a constant level of -768, ending without a loop
        .byte $91, $DD, $DD, $DD, $DD, $DD, $DD, $DD, $DD
; sample 10: three blocks of the level 512, looping to the second
        .byte $A0, $11, $11, $11, $11, $11, $11, $11, $11
        .byte $90, $22, $22, $22, $22, $22, $22, $22, $22
        .byte $83, $44, $44, $44, $44, $44, $44, $44, $44
        .res $0400 - $03B5, $00
; The scenes' scripts, from $0400.
; Scene 1: no noise, PMON $92, echo buffer at $8000 (EDL 0).
        .byte $6C, $E0
        .byte $FE, 2
        .byte $5C, $00, $7C, $00, $5D, $03, $00, $BA, $01, $B0, $02, $00, $03, $00, $04, $01
        .byte $05, $00, $06, $00, $07, $00, $10, $6F, $11, $4E, $12, $1D, $13, $06, $14, $03
        .byte $15, $00, $16, $3E, $17, $9A, $20, $6B, $21, $9E, $22, $00, $23, $00, $24, $03
        .byte $25, $00, $26, $00, $27, $00, $30, $2A, $31, $92, $32, $00, $33, $00, $34, $0A
        .byte $35, $00, $36, $00, $37, $00, $40, $62, $41, $CC, $42, $00, $43, $00, $44, $01
        .byte $45, $00, $46, $47, $47, $95, $50, $A0, $51, $2A, $52, $00, $53, $00, $54, $04
        .byte $55, $00, $56, $00, $57, $00, $60, $19, $61, $65, $62, $00, $63, $00, $64, $0A
        .byte $65, $00, $66, $00, $67, $00, $70, $52, $71, $6E, $72, $FA, $73, $20, $74, $01
        .byte $75, $41, $76, $0F, $77, $49, $2D, $92, $3D, $00, $4D, $2C, $0C, $ED, $1C, $B1
        .byte $2C, $3B, $3C, $77, $0D, $00, $0F, $F8, $1F, $02, $2F, $16, $3F, $0A, $4F, $FE
        .byte $5F, $18, $6F, $1D, $7F, $02, $6D, $80, $7D, $00, $6C, $0D, $4C, $92
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $80                ; take
        .byte $5C, $02
        .byte $FE, 10
        .byte $5C, $00, $10, $81, $11, $BC, $12, $A4, $13, $3B, $14, $02, $15, $00, $16, $E7
        .byte $17, $BC, $20, $83, $21, $1F, $22, $00, $23, $20, $24, $04, $25, $00, $26, $E4
        .byte $27, $B9, $40, $89, $41, $09, $42, $09, $43, $28, $44, $02, $45, $00, $46, $C9
        .byte $47, $95, $75, $00, $77, $F2, $4C, $16
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $80                ; take
        .byte $20, $63, $21, $A0, $22, $00, $23, $30, $24, $07, $25, $00, $26, $02, $27, $98
        .byte $30, $DB, $31, $97, $32, $00, $33, $10, $34, $07, $35, $00, $36, $35, $37, $D3
        .byte $14, $03, $75, $00, $77, $F6, $4C, $0C
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $80                ; take
; Scene 2: noise on voices 1,6, PMON $20, echo buffer at $9000 (EDL 0).
        .byte $6C, $E0
        .byte $FE, 2
        .byte $5C, $00, $7C, $00, $5D, $03, $00, $4B, $01, $08, $02, $00, $03, $10, $04, $02
        .byte $05, $00, $06, $85, $07, $97, $10, $ED, $11, $AC, $12, $00, $13, $00, $14, $02
        .byte $15, $EF, $16, $3E, $17, $11, $20, $4A, $21, $08, $22, $00, $23, $30, $24, $01
        .byte $25, $00, $26, $D5, $27, $97, $30, $B4, $31, $74, $32, $00, $33, $20, $34, $03
        .byte $35, $EA, $36, $BD, $37, $AD, $40, $C1, $41, $F6, $42, $00, $43, $00, $44, $06
        .byte $45, $00, $46, $00, $47, $00, $50, $C0, $51, $89, $52, $05, $53, $1C, $54, $01
        .byte $55, $DB, $56, $FF, $57, $A3, $60, $1E, $61, $D6, $62, $00, $63, $00, $64, $09
        .byte $65, $00, $66, $00, $67, $00, $70, $4F, $71, $F1, $72, $00, $73, $00, $74, $00
        .byte $75, $00, $76, $00, $77, $00, $2D, $20, $3D, $42, $4D, $9D, $0C, $E6, $1C, $A0
        .byte $2C, $53, $3C, $3B, $0D, $00, $0F, $0B, $1F, $F9, $2F, $E2, $3F, $00, $4F, $1C
        .byte $5F, $FF, $6F, $08, $7F, $11, $6D, $90, $7D, $00, $6C, $01, $4C, $2F
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $90                ; take
        .byte $5C, $01
        .byte $FE, 10
        .byte $5C, $00, $40, $1C, $41, $AB, $42, $00, $43, $30, $44, $00, $45, $00, $46, $2E
        .byte $47, $F8, $50, $B1, $51, $F6, $52, $E7, $53, $05, $54, $04, $55, $00, $56, $71
        .byte $57, $D9, $60, $10, $61, $45, $62, $00, $63, $10, $64, $08, $65, $00, $66, $6B
        .byte $67, $9A, $15, $00, $17, $F4, $25, $00, $27, $41, $4D, $98, $4C, $70
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $90                ; take
        .byte $5C, $24
        .byte $FE, 10
        .byte $5C, $00, $40, $65, $41, $36, $42, $00, $43, $30, $44, $00, $45, $07, $46, $1B
        .byte $47, $58, $60, $BE, $61, $81, $62, $00, $63, $30, $64, $03, $65, $00, $66, $1F
        .byte $67, $95, $32, $00, $33, $20, $12, $00, $13, $20, $4C, $50
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $90                ; take
; Scene 3: noise on voices 5, PMON $04, echo buffer at $A000 (EDL 0).
        .byte $6C, $E0
        .byte $FE, 2
        .byte $5C, $00, $7C, $00, $5D, $03, $00, $00, $01, $DC, $02, $00, $03, $00, $04, $00
        .byte $05, $00, $06, $00, $07, $00, $10, $42, $11, $E7, $12, $00, $13, $00, $14, $05
        .byte $15, $00, $16, $00, $17, $00, $20, $5E, $21, $46, $22, $8A, $23, $0B, $24, $07
        .byte $25, $00, $26, $31, $27, $FA, $30, $0A, $31, $FA, $32, $00, $33, $00, $34, $03
        .byte $35, $00, $36, $20, $37, $D4, $40, $67, $41, $5D, $42, $00, $43, $00, $44, $06
        .byte $45, $00, $46, $00, $47, $00, $50, $25, $51, $4A, $52, $00, $53, $00, $54, $09
        .byte $55, $00, $56, $00, $57, $00, $60, $98, $61, $2E, $62, $00, $63, $30, $64, $09
        .byte $65, $76, $66, $50, $67, $03, $70, $64, $71, $35, $72, $00, $73, $20, $74, $03
        .byte $75, $EF, $76, $1D, $77, $D2, $2D, $04, $3D, $20, $4D, $5B, $0C, $21, $1C, $9D
        .byte $2C, $90, $3C, $3A, $0D, $00, $0F, $F6, $1F, $09, $2F, $DF, $3F, $FA, $4F, $0B
        .byte $5F, $E8, $6F, $F8, $7F, $08, $6D, $A0, $7D, $00, $6C, $1B, $4C, $CC
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $A0                ; take
        .byte $00, $A3, $01, $19, $02, $00, $03, $10, $04, $08, $05, $00, $06, $33, $07, $DB
        .byte $70, $10, $71, $29, $72, $00, $73, $20, $74, $07, $75, $FA, $76, $3F, $77, $4B
        .byte $24, $01, $32, $00, $33, $20, $4D, $99, $4C, $81
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $A0                ; take
        .byte $5C, $08
        .byte $FE, 10
        .byte $5C, $00, $20, $FF, $21, $FA, $22, $FC, $23, $36, $24, $0A, $25, $00, $26, $79
        .byte $27, $B9, $60, $8F, $61, $EA, $4C, $04
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $A0                ; take
; Scene 4: noise on voices 1, PMON $00, echo buffer at $B000 (EDL 2).
        .byte $6C, $E0
        .byte $FE, 2
        .byte $5C, $00, $7C, $00, $5D, $03, $00, $0F, $01, $8E, $02, $00, $03, $10, $04, $07
        .byte $05, $53, $06, $64, $07, $35, $10, $93, $11, $83, $12, $00, $13, $30, $14, $05
        .byte $15, $00, $16, $D7, $17, $DB, $20, $8C, $21, $ED, $22, $00, $23, $30, $24, $03
        .byte $25, $EC, $26, $1C, $27, $50, $30, $35, $31, $47, $32, $00, $33, $10, $34, $0A
        .byte $35, $00, $36, $7B, $37, $BD, $40, $03, $41, $46, $42, $00, $43, $00, $44, $04
        .byte $45, $00, $46, $00, $47, $00, $50, $FE, $51, $2C, $52, $00, $53, $00, $54, $08
        .byte $55, $00, $56, $00, $57, $00, $60, $93, $61, $85, $62, $00, $63, $30, $64, $02
        .byte $65, $00, $66, $AE, $67, $9C, $70, $A7, $71, $C6, $72, $00, $73, $00, $74, $03
        .byte $75, $00, $76, $56, $77, $DF, $2D, $00, $3D, $02, $4D, $DC, $0C, $09, $1C, $F9
        .byte $2C, $51, $3C, $A4, $0D, $00, $0F, $10, $1F, $14, $2F, $0C, $3F, $F7, $4F, $F9
        .byte $5F, $F4, $6F, $EA, $7F, $0F, $6D, $B0, $7D, $02, $6C, $16, $4C, $CF
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $B0                ; take
        .byte $5C, $C0
        .byte $FE, 10
        .byte $5C, $00, $40, $61, $41, $EC, $42, $00, $43, $30, $44, $00, $45, $00, $46, $7B
        .byte $47, $F7, $70, $8F, $71, $44, $72, $00, $73, $30, $74, $03, $75, $00, $76, $2C
        .byte $77, $D9, $24, $00, $4C, $90
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $B0                ; take
        .byte $5C, $03
        .byte $FE, 10
        .byte $5C, $00, $40, $55, $41, $C2, $42, $00, $43, $20, $44, $01, $45, $FD, $46, $5F
        .byte $47, $9B, $50, $E1, $51, $EF, $52, $00, $53, $10, $54, $02, $55, $DC, $56, $FD
        .byte $57, $7A, $30, $17, $31, $5F, $24, $00, $4D, $61, $4C, $30
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $B0                ; take
; Scene 5: noise on voices 6, PMON $12, echo buffer at $C000 (EDL 2).
        .byte $6C, $E0
        .byte $FE, 2
        .byte $5C, $00, $7C, $00, $5D, $03, $00, $8E, $01, $95, $02, $00, $03, $30, $04, $08
        .byte $05, $DB, $06, $1F, $07, $6C, $10, $E1, $11, $2F, $12, $4C, $13, $11, $14, $02
        .byte $15, $00, $16, $52, $17, $D9, $20, $6B, $21, $33, $22, $00, $23, $30, $24, $03
        .byte $25, $00, $26, $F5, $27, $DC, $30, $FF, $31, $A5, $32, $00, $33, $00, $34, $08
        .byte $35, $00, $36, $EC, $37, $DA, $40, $37, $41, $29, $42, $00, $43, $00, $44, $03
        .byte $45, $00, $46, $00, $47, $00, $50, $E9, $51, $4A, $52, $00, $53, $00, $54, $09
        .byte $55, $00, $56, $00, $57, $00, $60, $3B, $61, $98, $62, $00, $63, $30, $64, $03
        .byte $65, $00, $66, $DE, $67, $D5, $70, $01, $71, $B9, $72, $00, $73, $00, $74, $09
        .byte $75, $00, $76, $00, $77, $00, $2D, $12, $3D, $40, $4D, $0C, $0C, $C3, $1C, $64
        .byte $2C, $40, $3C, $9F, $0D, $00, $0F, $FA, $1F, $FF, $2F, $FB, $3F, $0D, $4F, $24
        .byte $5F, $14, $6F, $12, $7F, $10, $6D, $C0, $7D, $02, $6C, $15, $4C, $4F
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $C0                ; take
        .byte $5C, $0A
        .byte $FE, 10
        .byte $5C, $00, $40, $1F, $41, $DA, $42, $A6, $43, $1E, $44, $05, $45, $00, $46, $26
        .byte $47, $9D, $60, $09, $61, $B9, $62, $00, $63, $30, $64, $08, $65, $DB, $66, $3E
        .byte $67, $14, $25, $00, $27, $96, $00, $4B, $01, $29, $4D, $25, $4C, $50
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $C0                ; take
        .byte $5C, $10
        .byte $FE, 10
        .byte $5C, $00, $00, $36, $01, $68, $02, $00, $03, $20, $04, $06, $05, $55, $06, $A1
        .byte $07, $7B, $64, $0A, $25, $00, $27, $11, $4C, $01
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $C0                ; take
; Scene 6: noise on voices 0, PMON $90, echo buffer at $D000 (EDL 0).
        .byte $6C, $E0
        .byte $FE, 2
        .byte $5C, $00, $7C, $00, $5D, $03, $00, $05, $01, $D4, $02, $00, $03, $20, $04, $08
        .byte $05, $00, $06, $2B, $07, $96, $10, $A1, $11, $0E, $12, $00, $13, $10, $14, $08
        .byte $15, $00, $16, $03, $17, $DE, $20, $C9, $21, $DB, $22, $00, $23, $20, $24, $00
        .byte $25, $00, $26, $B4, $27, $FC, $30, $3F, $31, $8F, $32, $00, $33, $00, $34, $04
        .byte $35, $00, $36, $0F, $37, $DF, $40, $DD, $41, $4E, $42, $00, $43, $00, $44, $00
        .byte $45, $00, $46, $00, $47, $00, $50, $F4, $51, $82, $52, $00, $53, $20, $54, $05
        .byte $55, $00, $56, $ED, $57, $D5, $60, $87, $61, $13, $62, $00, $63, $00, $64, $02
        .byte $65, $00, $66, $00, $67, $00, $70, $04, $71, $F6, $72, $07, $73, $1E, $74, $00
        .byte $75, $00, $76, $F4, $77, $D4, $2D, $90, $3D, $01, $4D, $66, $0C, $E2, $1C, $D7
        .byte $2C, $64, $3C, $D6, $0D, $00, $0F, $12, $1F, $10, $2F, $E2, $3F, $00, $4F, $08
        .byte $5F, $DE, $6F, $F7, $7F, $00, $6D, $D0, $7D, $00, $6C, $1A, $4C, $AF
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $D0                ; take
        .byte $00, $EF, $01, $26, $02, $00, $03, $10, $04, $04, $05, $00, $06, $62, $07, $F3
        .byte $20, $AD, $21, $5C, $22, $00, $23, $10, $24, $04, $25, $00, $26, $B0, $27, $D9
        .byte $60, $A1, $61, $47, $62, $00, $63, $20, $64, $0A, $65, $FD, $66, $1F, $67, $12
        .byte $72, $23, $73, $13, $30, $50, $31, $6D, $54, $06, $4C, $45
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $D0                ; take
        .byte $40, $C0, $41, $E7, $42, $A0, $43, $3A, $44, $03, $45, $77, $46, $82, $47, $73
        .byte $50, $CE, $51, $88, $52, $00, $53, $00, $54, $01, $55, $00, $56, $6B, $57, $B9
        .byte $70, $81, $71, $D7, $15, $00, $17, $9B, $32, $00, $33, $20, $4D, $40, $4C, $30
        .byte $FE, 200
        .byte $FE, 100
        .byte $7C, $00
        .byte $FE, 50
        .byte $FD, $00, $D0                ; take
        .byte $FF                         ; send the results
spc_program_end_all:
        .assert SPC(spc_program_end_all) <= SPC_RESULTS, error, "the scripts run into the snapshots"

.segment "HEADER"
        lorom_header "TOLVANE DSP SCENES   ", nmi, irq
