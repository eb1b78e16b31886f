; Mode 1 text scene: the word "HELLO" from a tile map on BG1 over a blue
; backdrop. Glyphs are 1-bit rows expanded to 4-bit tiles (colour 1), so the
; picture can be worked out by hand:
;
;   backdrop   CGRAM 0 = $5000  (blue 20)
;   text       CGRAM 1 = $03FF  (red 31, green 31)
;   BG1 tiles at VRAM $0000, map at VRAM $1000, VOFS = -1 so framebuffer
;   row r shows map pixel row r; "HELLO" starts at map row 12, column 13.
;
; HDMA channel 1 writes INIDISP: brightness 15 for the table's first 112
; lines, then 7, so the lower backdrop is blue 20 at brightness 7. HDMA
; transfers in the horizontal blank before a line is drawn: the first entry
; goes out in line 0's and covers lines 1-112, the second is loaded in line
; 111's and written in line 112's, so line 113 (framebuffer row 112) is the
; first dim one.
;
; $0F00 = $A5 once the scene is set up; the program then waits forever.

.p816
.smart -

.include "boot.inc"

TEXT_ROW = 12
TEXT_COL = 13

.segment "CODE"

reset:
        sei
        clc
        xce
        rep #$30
        .a16
        .i16
        ldx #$1FFF
        txs
        lda #$0000
        tcd
        sep #$20
        .a8
        lda #$00
        pha
        plb
        lda #$80
        sta $2100               ; forced blank while VRAM is written
        stz $4200
        lda #$80
        sta $2115               ; VRAM address + 1 after the high byte
        ; Tiles: glyph g row r -> word g * 16 + r = (plane 1 << 8) | plane 0.
        stz $2116
        stz $2117
        ldx #0
@glyph: ldy #8
@row:   lda glyphs,x
        sta $2118
        stz $2119
        inx
        dey
        bne @row
        ldy #8
@pad:   stz $2118               ; planes 2 and 3
        stz $2119
        dey
        bne @pad
        cpx #(glyphs_end - glyphs)
        bne @glyph
        ; Map: clear the 32x32 screen to tile 0, then the text.
        rep #$20
        .a16
        lda #$1000
        sta $2116
        ldx #1024
@clear: stz $2118
        dex
        bne @clear
        lda #($1000 + TEXT_ROW * 32 + TEXT_COL)
        sta $2116
        sep #$20
        .a8
        ldx #0
@text:  lda text,x
        beq @text_done
        sta $2118
        stz $2119
        inx
        bra @text
@text_done:
        ; Palette.
        stz $2121
        lda #$00
        sta $2122
        lda #$50
        sta $2122               ; colour 0 = $5000
        lda #$FF
        sta $2122
        lda #$03
        sta $2122               ; colour 1 = $03FF
        ; Mode 1, BG1 tiles at 0 and map at $1000, 8x8 tiles, one screen.
        lda #$01
        sta $2105
        lda #$10
        sta $2107
        stz $210B
        stz $210D
        stz $210D               ; HOFS 0
        lda #$FF
        sta $210E
        lda #$03
        sta $210E               ; VOFS $3FF
        lda #$01
        sta $212C               ; BG1 on the main screen
        stz $212D
        stz $2130
        stz $2131
        lda #$0F
        sta $2100               ; display on, full brightness
        stz $4310               ; HDMA: one register, direct table
        stz $4311               ; INIDISP
        rep #$20
        .a16
        lda #.loword(hdma_table)
        sta $4312
        sep #$20
        .a8
        lda #^hdma_table
        sta $4314
        lda #$02
        sta $420C
        lda #$A5
        sta $0F00
forever:
        wai
        bra forever

stub_rti:
        rti

; Glyphs, 8 rows each, bit 7 = left pixel: space, H, E, L, O.
glyphs:
        .byte $00, $00, $00, $00, $00, $00, $00, $00
        .byte $C6, $C6, $C6, $FE, $C6, $C6, $C6, $00
        .byte $FE, $C0, $C0, $FC, $C0, $C0, $FE, $00
        .byte $C0, $C0, $C0, $C0, $C0, $C0, $FE, $00
        .byte $7C, $C6, $C6, $C6, $C6, $C6, $7C, $00
glyphs_end:

text:   .byte 1, 2, 3, 3, 4, 0

hdma_table:
        .byte 112, $0F
        .byte 1, $07
        .byte 0

.segment "HEADER"
        lorom_header_and_vectors "TOLVANE TEXT SCENE   ", stub_rti, stub_rti
