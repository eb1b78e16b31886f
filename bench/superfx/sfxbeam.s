; SuperFX program whose main CPU watches the beam while the chip draws: each
; frame the GSU clears its frame buffer (4 bits per pixel, 128 lines, screen
; base 0) and fills 20 trapezoids that move with the frame count, and
; meanwhile the main CPU, from work RAM, waits for each of nine lines in
; turn by latching the counters (LDA $2137), reading the vertical one
; (LDA $213D) and comparing it with the line, then starts a general DMA of
; 32 bytes (channel 0, mode 0 to $2122) that gives colours 0-15 the band's
; own palette. After the last band it polls GO until the chip stops, waits
; for vertical blank, copies the whole buffer ($4000 bytes from bank $70) to
; VRAM with a general DMA (mode 1 to $2118) and starts the chip again. BG1
; (mode 1) shows the buffer on lines 80-207 in nine colour bands, the
; backdrop too; an HDMA channel on INIDISP blanks the lines above and below,
; so the copy, which is longer than vertical blank, runs on into forced
; blank. The HDMA table, the band lines and their palettes, like the frame
; loop, are in work RAM.
;
;   $0000-$0001  frames shown
;   $0002        the line the CPU waits for
;
; Register widths: A 8-bit, X and Y 16-bit, except where marked.

.p816
.smart -
.include "native.inc"
.include "superfx.inc"
.include "gsu.inc"

FRAMES   = $0000
TARGET   = $0002
BANDS    = 9

.segment "CODE"

reset:
        native_a8_i16
        stz FRAMES
        stz FRAMES+1
        blank_no_interrupts

        ; While the GSU holds the ROM the main CPU reads a fixed pattern
        ; there: the frame loop and its tables run from work RAM.
        gsu_copy_wramcode

        gsu_show_map
        gsu_show_screen
        jml frame

unused_vector:
        rti

.segment "WRAMCODE"
frame:
        ; The trapezoids' first left edge from the frame count, 8 pixels
        ; or more (it moves left by 5 pixels over a trapezoid's lines).
        rep #$20
        .a16
        lda FRAMES
        and #$003F
        xba
        clc
        adc #$0800
        sta GSU_R10L
        sep #$20
        .a8
        lda #$19                ; ROM and RAM to the GSU, 4 bpp, 128 lines
        sta GSU_SCMR
        ldx #$8000
        stx GSU_R15L            ; R15 low, then high: GO
        ; The bands: X counts them, Y points at the band's palette.
        ldx #$0000
        ldy #.loword(palettes)
band:   lda band_lines,x
        sta TARGET
@wait:  lda $2137               ; latch the counters
        lda $213D               ; the vertical counter, low byte
        cmp TARGET
        bne @wait
        ; The band's 16 colours from colour 0.
        stz $2121
        rep #$20
        .a16
        lda #$2200              ; DMA 0: mode 0, to $2122
        sta $4300
        sty $4302
        lda #$0020
        sta $4305
        tya
        clc
        adc #$0020
        tay
        sep #$20
        .a8
        stz $4304               ; from bank $00 (work RAM)
        lda #$01
        sta $420B
        inx
        cpx #BANDS
        bne band
        gsu_wait_stop
        stz GSU_SCMR            ; ROM and RAM back with the main CPU
        ; The start of vertical blank.
@out:   lda $4212
        bmi @out
@in:    lda $4212
        bpl @in
        ; The buffer to VRAM word 0.
        lda #$80
        sta $2115
        ldx #$0000
        stx $2116
        ldx #$1801              ; DMA 0: mode 1, to $2118/$2119
        stx $4300
        ldx #$0000
        stx $4302
        lda #$70
        sta $4304
        ldx #$4000
        stx $4305
        lda #$01
        sta $420B
        rep #$20
        .a16
        inc FRAMES
        sep #$20
        .a8
        jmp frame

; INIDISP each line: blank on 0-79, on at full brightness on 80-207, blank
; after. (In work RAM: HDMA reads its table while the GSU holds the ROM.)
inidisp:
        .byte 80, $80
        .byte 127, $0F
        .byte 1, $0F
        .byte 1, $80
        .byte $00

; The line each band's colours are set on: the first before the picture,
; then every 16 lines.
band_lines:
        .repeat BANDS, k
        .byte 72 + k * 16
        .endrepeat

; Each band's 16 colours (BGR 5:5:5): red rises with the colour and moves
; with the band, green falls with the colour, blue rises with the band.
palettes:
        .repeat BANDS, k
        .repeat 16, i
        .word ((i * 2 + k * 3) & 31) | ((31 - i * 2) << 5) | ((k * 4 & 31) << 10)
        .endrepeat
        .endrepeat

; ---- the GSU's side, in bank $01 (its instructions as the bytes of gsu.inc;
; the byte after a branch, LOOP or jump runs in its delay slot)
.segment "GSU"
gsu_start:
        .byte $02               ; cache
        ; Clear the buffer: 8192 words of 0 from RAM address 0.
        g_ibt 0, 0
        g_iwt 1, 0
        g_iwt 12, 8192
        g_iwt 13, clear
clear:
        g_stw 1
        g_inc 1
        .byte $3C               ; loop
        g_inc 1                 ; (delay slot)
        g_ibt 0, 0
        .byte $3D, $4E          ; cmode: colour 0 transparent
        ; r10 (8.8 left edge of the first trapezoid) comes from the main CPU.
        g_iwt 11, 0             ; its first line
        g_ibt 9, 20             ; trapezoids
        gsu_trapezoids 40
        .byte $00, $01          ; stop, nop
.assert * - gsu_start <= 512, error, "the GSU program must fit the instruction cache"

.segment "HEADER"
        superfx_header "TOLVANE SUPERFX BEAM ", $05, unused_vector
