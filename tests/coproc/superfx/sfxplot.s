; SuperFX screen test program, the main CPU's side: it shows a screen the
; GSU plots as a game shows it. It sets the GSU up (screen base 0, 21 MHz,
; IRQ masked), gives it ROM and RAM with the screen mode the test chose,
; starts the GSU program at $01:8000 and polls GO until the GSU stops; then
; takes ROM and RAM back, copies the screen from the GSU's RAM into VRAM
; by DMA, lays out a BG1 map in the chip's column-major character order
; (or its OBJ-mode order), loads a palette and turns the display on.
;
; Parameters at $00:FF00, written in by the test for each screen:
;   $FF00  SCMR while the GSU runs (mode, height, RON and RAN)
;   $FF01  BGMODE for the picture (0 for 2bpp, 1 for 4bpp, 3 for 8bpp)
;   $FF02  bytes to copy to VRAM (word); 0: no picture (the screen would
;          not fit beside the map)
;   $FF04  map: character step from one row to the next (word)
;   $FF06  map: added once more at row 16 (word)
;   $FF08  map: character step from one column to the next (word)
;   $FF0A  map: added once more at column 16 (word)
;
; Results in work RAM: $0F00 = $A5 once the display is on.
;
; The picture: BG1 at character base 0, its 32 x 32 map at VRAM word $7C00,
; scrolled so that the first visible line shows screen line 0. Colour i of
; the palette is i | ((i ^ $55) & $7F) << 8.
;
; Register widths: A 8-bit, X and Y 16-bit unless marked.

.p816
.smart -
.include "native.inc"
.include "superfx.inc"

DONE     = $0F00
COLBASE  = $0F10                ; the map entry at the top of this column
ENTRY    = $0F12
COLUMN   = $0F14

.segment "PARAMS"
P_SCMR:     .byte $00
P_BGMODE:   .byte $00
P_SIZE:     .word $0000
P_ROWSTEP:  .word $0000
P_ROWJUMP:  .word $0000
P_COLSTEP:  .word $0000
P_COLJUMP:  .word $0000

.segment "CODE"

reset:
        native_a8_i16
        lda #$80
        sta $2100               ; forced blank
        stz DONE

        ; While the GSU holds the ROM the main CPU reads a fixed pattern
        ; there: the part that starts the GSU and waits runs from work RAM.
        gsu_copy_wramcode

        stz GSU_SCBR            ; screen at RAM $0000
        lda #$80
        sta GSU_CFGR            ; IRQ masked: this side polls GO
        lda #$01
        sta GSU_CLSR            ; 21 MHz
        sta GSU_PBR             ; program bank $01
        stz GSU_R15L
        jml start_and_wait

stopped:
        ldx P_SIZE
        bne @picture
        jmp @shown              ; no picture for this screen
@picture:

        ; the screen, from the GSU's RAM into VRAM at word 0
        lda #$80
        sta $2115               ; step 1 after the high byte
        ldx #$0000
        stx $2116
        lda #$01
        sta $4300               ; two registers, $2118/$2119
        lda #$18
        sta $4301
        ldx #$0000
        stx $4302
        lda #$70
        sta $4304               ; from $70:0000
        ldx P_SIZE
        stx $4305
        lda #$01
        sta $420B

        ; the map, a column at a time (VRAM step 32 after the high byte)
        lda #$81
        sta $2115
        rep #$20
        .a16
        stz COLBASE
        stz COLUMN
@column:
        lda COLUMN
        clc
        adc #$7C00
        sta $2116
        lda COLBASE
        sta ENTRY
        ldy #$0000
@row:   cpy #16
        bne @put
        lda ENTRY
        clc
        adc P_ROWJUMP
        sta ENTRY
@put:   lda ENTRY
        sta $2118
        clc
        adc P_ROWSTEP
        sta ENTRY
        iny
        cpy #32
        bne @row
        lda COLBASE
        clc
        adc P_COLSTEP
        sta COLBASE
        inc COLUMN
        lda COLUMN
        cmp #16
        bne @next
        lda COLBASE
        clc
        adc P_COLJUMP
        sta COLBASE
        lda COLUMN
@next:  cmp #32
        bne @column
        sep #$20
        .a8

        ; the palette: colour i = i | ((i ^ $55) & $7F) << 8
        stz $2121
        ldx #$0000
@colour:
        txa
        sta $2122
        eor #$55
        and #$7F
        sta $2122
        inx
        cpx #256
        bne @colour

        lda P_BGMODE
        sta $2105
        lda #$7C
        sta $2107               ; BG1 map at word $7C00, 32 x 32
        stz $210B               ; BG1 characters at word 0
        stz $210D
        stz $210D               ; BG1 horizontal scroll 0
        lda #$FF
        sta $210E
        lda #$03
        sta $210E               ; BG1 vertical scroll -1: line 0 shows first
        lda #$01
        sta $212C               ; BG1 on the main screen
        stz $212D
        stz $2130
        stz $2131
        lda #$0F
        sta $2100               ; display on, full brightness
@shown:
        lda #$A5
        sta DONE
done:
        bra done

unused_vector:
        rti

; Copied to work RAM by the reset code, and run there.
.segment "WRAMCODE"
start_and_wait:
        lda P_SCMR              ; read while the ROM is still this side's
        sta GSU_SCMR
        lda #$80
        sta GSU_R15H            ; GO at $01:8000
        gsu_wait_stop
        lda P_SCMR
        and #$E7
        sta GSU_SCMR            ; ROM and RAM back to the main CPU
        jml stopped

.segment "HEADER"
        superfx_header "TOLVANE SUPERFX SCRN ", $06, unused_vector
