; A colour copy on every line: an H-IRQ at dot $90 of every line ($4207,
; $4200 = $90 with the NMI), whose handler sends 32 bytes (colours 0-15) to
; CGRAM with a general DMA (channel 0, $2122) from a table of 256 lines'
; colours, the line counted since the NMI and the frame count picking the
; row. BG1 in mode 0 shows 32 bars of eight columns, each a colour of those
; sixteen (tiles of one colour each, palettes 0-3), so every line of the
; picture takes its colours from the copy made for it, the bars rolling
; from frame to frame. The main loop only waits (CLI, WAI).
;
;   $0000-$0001  frames seen by the NMI handler
;   $0002-$0003  lines seen by the IRQ handler since the NMI

.p816
.smart -
.include "header.inc"
.include "vram.inc"

FRAMES = $0000
LINE   = $0002

.segment "CODE"

reset:
        wait_init
        rep #$30
        .a16
        .i16
        vram_solid_tiles tile_rows
        vram_map_same_rows map_row
        sep #$20
        .a8
        bg1_mode0_show colours
        ; DMA 0: one register, $2122, from bank 0 (the table's row and
        ; the count are set by the handler each time).
        stz $4300
        lda #$22
        sta $4301
        stz $4304
        stz $4306
        lda #$90
        sta $4207               ; H-IRQ at dot $90
        stz $4208
        lda #$0F
        sta $2100
        lda #$90
        sta $4200               ; NMI and H-IRQ
        cli

main:
        wai
        bra main

irq:
        rep #$20
        .a16
        pha
        sep #$20
        .a8
        lda $4211               ; the IRQ taken
        rep #$20
        .a16
        lda LINE
        inc a
        sta LINE
        clc
        adc FRAMES
        and #$00FF
        asl a
        asl a
        asl a
        asl a
        asl a                   ; row x 32 bytes
        adc #.loword(colours)
        sta $4302
        lda #$0020
        sta $4305
        sep #$20
        .a8
        stz $2121
        lda #$01
        sta $420B
        rep #$20
        .a16
        pla
        rti                     ; (P back as it was: A 8-bit)
        .a8

nmi:
        nmi_enter
        stz LINE
        nmi_leave

stub_rti:
        rti

; Rows of the solid tiles 0-3 (colours 0-3) and one map row: tile x & 3
; with palette (x >> 2) & 3.
tile_rows:
        .word $0000, $00FF, $FF00, $FFFF
map_row:
        .repeat 32, column
        .word (column & 3) | (((column >> 2) & 3) << 10)
        .endrepeat

.segment "TABLES"
; 256 rows of colours 0-15 (BGR555): red and green ramps that move with the
; row at different rates, blue in steps across the row.
colours:
        .repeat 256, row
        .repeat 16, col
        .word (((row >> 1) + col * 2) & 31) | ((((row >> 2) + 31 - col * 2) & 31) << 5) | ((((row + col * 8) >> 3) & 31) << 10)
        .endrepeat
        .endrepeat

wait_header "TOLVANE LINE COLOURS ", irq
