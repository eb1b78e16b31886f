; Stand-in title ROM, banks $01 and $02: tiles, tile maps and the palette.
; All of it is drawn here from small formulas; none of it comes from
; anywhere else.

.p816
.smart -

.include "standin.inc"

.export bg_tiles, bg_tiles_len, obj_tiles, obj_tiles_len
.export bg1_map, bg2_map, palette, m7_pixels, m7_map

; One 4bpp tile using colours 0-3: eight rows of bit plane 0, eight rows of
; bit plane 1; planes 2 and 3 are zero.
.macro tile2 a0, a1, a2, a3, a4, a5, a6, a7, b0, b1, b2, b3, b4, b5, b6, b7
        .byte a0, b0, a1, b1, a2, b2, a3, b3, a4, b4, a5, b5, a6, b6, a7, b7
        .res 16, $00
.endmacro

; BGR555 colour from 5-bit components.
.define BGR(cr, cg, cb) ((cb) << 10 | (cg) << 5 | (cr))

.segment "BANK01"

bg_tiles:
        ; 0: clear
        tile2 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0
        ; 1: cloud (colour 1)
        tile2 $00,$18,$3C,$7E,$FF,$FF,$7E,$00, 0,0,0,0,0,0,0,0
        ; 2: brick (colour 1) with mortar (colour 3)
        tile2 $FF,$FF,$FF,$FF,$FF,$FF,$FF,$FF, $FF,$80,$80,$80,$FF,$08,$08,$08
        ; 3, 4: water (colour 2) with glints (colour 3), two phases
        tile2 $00,$00,$11,$00,$00,$00,$44,$00, $FF,$FF,$FF,$FF,$FF,$FF,$FF,$FF
        tile2 $00,$44,$00,$00,$11,$00,$00,$00, $FF,$FF,$FF,$FF,$FF,$FF,$FF,$FF
        ; 5: lamp off (ring, colour 3)
        tile2 $00,$3C,$42,$42,$42,$42,$3C,$00, $00,$3C,$42,$42,$42,$42,$3C,$00
        ; 6: lamp on (ring, colour 3, filled with colour 1)
        tile2 $00,$3C,$7E,$7E,$7E,$7E,$3C,$00, $00,$3C,$42,$42,$42,$42,$3C,$00
bg_tiles_len = * - bg_tiles

obj_tiles:
        ; 0: ball (colour 1) shaded at the lower right (colour 3)
        tile2 $3C,$7E,$FF,$FF,$FF,$FF,$7E,$3C, $00,$00,$00,$00,$03,$07,$0E,$3C
obj_tiles_len = * - obj_tiles

; BG1, 32x32: clouds scattered over rows 2 to 17, palette 0.
bg1_map:
.repeat 1024, i
        .word (((((i .mod 32) * 3 + (i / 32) * 7) .mod 16) = 0) .and ((i / 32) >= 2) .and ((i / 32) < 18)) * TILE_CLOUD
.endrepeat

; BG2, 32x32, palette 1: lamps on row 1 (columns 2-13), brick from row 20
; down with a water row at 24.
bg2_map:
.repeat 1024, i
        bg2_row .set i / 32
        bg2_col .set i .mod 32
        bg2_tile .set ((bg2_row = 1) .and (bg2_col >= 2) .and (bg2_col < 14)) * TILE_LAMP_OFF + ((bg2_row >= 20) .and (bg2_row <> 24)) * TILE_BRICK + (bg2_row = 24) * (TILE_WATER_A + (bg2_col .mod 2))
        .word bg2_tile | ((bg2_tile <> 0) * $0400)
.endrepeat

; Palette: BG palette 0 (sky, cloud, water, grey), BG palette 1 (brick,
; water, grey), mode 7 colours 32-47 (four shaded families), sprite
; palette 0 at 128.
palette:
        .word BGR(12, 20, 31), BGR(31, 31, 31), BGR(4, 8, 24), BGR(20, 20, 20)
        .res 12 * 2, $00
        .word $0000, BGR(24, 6, 4), BGR(4, 8, 24), BGR(20, 20, 20)
        .res 12 * 2, $00
.repeat 4, k
        .word BGR(4, 12 + 4 * k, 4)
.endrepeat
.repeat 4, k
        .word BGR(2, 8 + 3 * k, 2)
.endrepeat
.repeat 4, k
        .word BGR(20 + 2 * k, 18 + 2 * k, 8)
.endrepeat
.repeat 4, k
        .word BGR(12 + 3 * k, 12 + 3 * k, 14 + 3 * k)
.endrepeat
        .res 80 * 2, $00
        .word $0000, BGR(31, 28, 4), BGR(31, 31, 31), BGR(31, 16, 0)
        .res 124 * 2, $00

; Mode 7 pixels, 4 tiles of 8x8: tile t uses colours 32 + 4t .. 35 + 4t in
; diagonal stripes.
m7_pixels:
.repeat 256, i
        .byte 32 + (i / 64) * 4 + ((((i .mod 8) + ((i / 8) .mod 8)) / 2) .mod 4)
.endrepeat

.segment "BANK02"

; Mode 7 map, 128x128: a checkerboard of the four tiles in 8x8 blocks.
m7_map:
.repeat 16384, i
        .byte (((i .mod 128) / 8) .bitxor ((i / 128) / 8)) .mod 4
.endrepeat
