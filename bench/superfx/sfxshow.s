; SuperFX program whose frames are shown: each frame the GSU clears its frame
; buffer (4 bits per pixel, 128 lines, screen base 0) with word stores and
; fills 20 trapezoids that move with the frame count; the main CPU polls GO
; until it stops, waits for vertical blank, copies the whole buffer ($4000
; bytes from bank $70) to VRAM with a general DMA (channel 0, mode 1 to
; $2118) and starts the chip again. BG1 (mode 1) shows the buffer on lines
; 80-207; an HDMA channel on INIDISP blanks the lines above and below, so
; the copy, which is longer than vertical blank, runs on into forced blank.
; The HDMA table, like the frame loop, is in work RAM.
;
;   $0000-$0001  frames shown
;
; Register widths: A 8-bit, X and Y 16-bit throughout.

.p816
.smart -
.include "native.inc"
.include "superfx.inc"
.include "gsu.inc"

FRAMES   = $0000

.segment "CODE"

reset:
        native_a8_i16
        stz FRAMES
        stz FRAMES+1
        blank_no_interrupts

        ; While the GSU holds the ROM the main CPU reads a fixed pattern
        ; there: the frame loop runs from work RAM.
        gsu_copy_wramcode

        gsu_show_map
        ; Sixteen colours.
        stz $2121
        ldx #$0000
@pal:   lda palette,x
        sta $2122
        inx
        cpx #$0020
        bne @pal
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
        bra frame

; INIDISP each line: blank on 0-79, on at full brightness on 80-207, blank
; after. (In work RAM: HDMA reads its table while the GSU holds the ROM.)
inidisp:
        .byte 80, $80
        .byte 127, $0F
        .byte 1, $0F
        .byte 1, $80
        .byte $00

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

.segment "TABLES"
palette:
        .repeat 16, i
        .word (i * 2) | ((31 - i * 2) << 5) | ((i & 3) << 13)
        .endrepeat

.segment "HEADER"
        superfx_header "TOLVANE SUPERFX SHOWN", $05, unused_vector
