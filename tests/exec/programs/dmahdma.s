; General DMA on the channels HDMA uses. Channel 1 is an HDMA channel
; (direct, one byte a line to INIDISP, table `bands`) and the backdrop is
; white, so the picture shows the table's brightness bands. Every second
; frame from frame 2 one case runs; each keeps what it measures:
;
;   A (frame 2, start of vertical blank): MDMAEN = $03, channel 0 copying
;     8192 ROM bytes to VRAM, channel 1 left with DAS1 = $FFFF, so its
;     general DMA is due while the next frame's HDMA starts.
;   B (frame 4, line 205): MDMAEN = $02, channel 1 alone, DAS1 = $FFFF.
;   C (frame 6, line 205): MDMAEN = $04 on channel 2, an HDMA channel whose
;     table ended on line 16; DAS2 = $0800.
;   D (frame 8, line 205): MDMAEN = $01, channel 0 moving 4096 ROM bytes to
;     WRAM through $2180 while channel 1's HDMA changes bands on lines 205,
;     210 and 215.
;
;   $0100 + 16 case   V counter after the $420B write (16-bit)
;   $0102 + 16 case   H counter there (16-bit)
;   $0104 + 16 case   A1Tx of the shared channel (A, B: 1; C: 2; D: 0)
;   $0106 + 16 case   DASx of that channel
;   $0108 + 16 case   V counter just before the $420B write
;   $01F0             $A5 once the four cases ran
;   $01F2             frames counted (16-bit)

.p816
.smart -

.include "lorom.inc"

RES = $0100
FRAMES = $01F2

.segment "CODE"

reset:
        boot_native
        lda #$FF
        sta $4201                       ; the counter latch follows $2137
        stz $2121
        lda #$FF
        sta $2122
        lda #$7F
        sta $2122                       ; backdrop white
        stz $212C
        stz $212D
        rep #$20
        .a16
        stz FRAMES
        sep #$20
        .a8
        jsr arm_channel1
        ldx #$00                        ; channel 2: HDMA to BG1HOFS (no layer shows it)
        stx $4320
        ldx #$0D
        stx $4321
        ldx #$00
        stx $4324
        lda #$02
        sta $420C
        lda #$0F
        sta $2100

frame_loop:
        jsr wait_vblank
        rep #$20
        .a16
        inc FRAMES
        lda FRAMES
        sep #$20
        .a8
        cmp #2
        bne :+
        jmp case_a
:       cmp #4
        bne :+
        jmp case_b
:       cmp #6
        bne :+
        jmp case_c
:       cmp #8
        bne :+
        jmp case_d
:       cmp #9
        bne frame_loop
        lda #$A5
        sta $01F0
        bra frame_loop

case_a:
        lda #$01
        sta $4300
        lda #$18
        sta $4301
        ldx #$00
        jsr source_rom
        ldx #$00
        stx $4305
        ldx #$20
        stx $4306                       ; 8192 bytes
        ldy #$00
        jsr latch_before
        lda #$03
        sta $420B
        ldy #$00
        jsr keep_after
        ldx #$10
        jsr keep_channel
        jsr arm_channel1
        jmp frame_loop

case_b:
        lda #205
        jsr wait_line
        ldy #$10
        jsr latch_before
        lda #$02
        sta $420B
        ldy #$10
        jsr keep_after
        ldx #$10
        jsr keep_channel
        jsr arm_channel1
        jmp frame_loop

case_c:
        rep #$20
        .a16
        lda #.loword(short_table)
        sta $4322
        lda #$0800
        sta $4325
        sep #$20
        .a8
        lda #$06
        sta $420C                       ; takes channel 2 from the next frame on
        jsr wait_vblank
        rep #$20
        .a16
        inc FRAMES
        sep #$20
        .a8
        lda #205
        jsr wait_line
        ldy #$20
        jsr latch_before
        lda #$04
        sta $420B
        ldy #$20
        jsr keep_after
        ldx #$20
        jsr keep_channel
        lda #$02
        sta $420C
        jmp frame_loop

case_d:
        stz $2181
        stz $2182
        lda #$01
        sta $2183                       ; WRAM port at $7F:0000
        stz $4300
        lda #$80
        sta $4301
        jsr source_rom
        ldx #$00
        stx $4305
        ldx #$10
        stx $4306                       ; 4096 bytes
        lda #205
        jsr wait_line
        ldy #$30
        jsr latch_before
        lda #$01
        sta $420B
        ldy #$30
        jsr keep_after
        ldx #$00
        jsr keep_channel
        jmp frame_loop

; Channel 0's A-bus source: $00:8000 (this program's ROM).
source_rom:
        ldx #$00
        stx $4302
        ldx #$80
        stx $4303
        ldx #$00
        stx $4304
        rts

; Channel 1 back to its HDMA set-up: direct, mode 0, INIDISP, table `bands`,
; DAS1 = $FFFF.
arm_channel1:
        stz $4310
        stz $4311
        rep #$20
        .a16
        lda #.loword(bands)
        sta $4312
        lda #$FFFF
        sta $4315
        sep #$20
        .a8
        stz $4314
        rts

; Waits for the rise of the vertical-blank flag.
wait_vblank:
:       lda $4212
        bmi :-
:       lda $4212
        bpl :-
        rts

; Waits until the V counter reads A (a line below 256).
wait_line:
        sta $00
:       lda $213F
        lda $2137
        lda $213D
        cmp $00
        bne :-
        lda $213D
        rts

; V counter now into RES+8+Y.
latch_before:
        lda $213F
        lda $2137
        lda $213D
        sta RES+8,y
        lda $213D
        and #$01
        sta RES+9,y
        rts

; The counters latched by the caller's first instruction after $420B.
keep_after:
        lda $213F
        lda $2137
        lda $213D
        sta RES,y
        lda $213D
        and #$01
        sta RES+1,y
        lda $213C
        sta RES+2,y
        lda $213C
        and #$01
        sta RES+3,y
        rts

; A1Tx and DASx of the channel at $43(X) into RES+4+Y and RES+6+Y.
keep_channel:
        lda $4302,x
        sta RES+4,y
        lda $4303,x
        sta RES+5,y
        lda $4305,x
        sta RES+6,y
        lda $4306,x
        sta RES+7,y
        rts

nmi:
stub_rti:
        rti

; Brightness a line: 100 lines full, 100 at 8, then 5-line bands from line 200.
bands:
        .byte 100, $0F
        .byte 100, $08
        .byte 5, $0F
        .byte 5, $06
        .byte 5, $0C
        .byte 5, $03
        .byte 1, $0F
        .byte 0
short_table:
        .byte 16, $00
        .byte 0

.segment "HEADER"
        lorom_header "TOLVANE DMA HDMA     ", nmi, stub_rti
