; CGRAM rewritten by general DMA from an H-IRQ on every line. BG1 (mode 0)
; shows sixteen 16-pixel blocks; block b shows CGRAM entry b (the backdrop,
; entry 0, where b is a multiple of 4). The H-IRQ comes at dot 200 of every
; line; below line 216 its handler reads the V counter and moves the 16
; colours of set (V + 1) / 8 into CGRAM 0-15 with a 32-byte DMA, which
; starts in the visible part of the next line, so every eighth line changes
; its colours part of the way along. Just before the DMA starts the handler
; latches the counters and keeps them:
;
;   $0400 + 2V   H counter (16-bit) latched just before the DMA of V
;   $0600 + 2V   V counter (16-bit) latched there
;
; Colour i of set s is (s*5 + i*3) & 31 red, (s + i*7) & 31 green and
; (s*3 + i*11) & 31 blue.

.p816
.smart -

.include "lorom.inc"
.include "vram.inc"

HLAT = $0400
VLAT = $0600

.segment "CODE"

reset:
        boot_native
        rep #$30
        .a16
        .i16
        vram_solid_tiles tilewords
        vram_map_same_rows maprow
        sep #$20
        .a8
        bg1_mode0_show colours
        stz $4300                       ; DMA 0: A-bus to $2122, address up
        lda #$22
        sta $4301
        stz $4304
        lda #200
        sta $4207
        stz $4208
        lda #$0F
        sta $2100
        lda #$10
        sta $4200                       ; H-IRQ only
        cli
main:   wai
        bra main

irq:
        rep #$30
        .a16
        .i16
        pha
        phx
        sep #$20
        .a8
        lda $4211
        lda $213F
        lda $2137
        lda $213D
        xba
        lda $213D
        and #$01
        xba
        rep #$20
        .a16
        cmp #216
        bcs @done
        pha
        asl a
        tax
        pla
        inc a
        lsr a
        lsr a
        lsr a
        asl a
        asl a
        asl a
        asl a
        asl a
        clc
        adc #.loword(colours)
        sta $4302
        lda #32
        sta $4305
        sep #$20
        .a8
        stz $2121
        lda #$01
        bit $2137                       ; latch the counters, then start
        sta $420B
        lda $213F
        lda $213C
        sta HLAT,x
        lda $213C
        and #$01
        sta HLAT+1,x
        lda $213D
        sta VLAT,x
        lda $213D
        and #$01
        sta VLAT+1,x
@done:  rep #$30
        .a16
        plx
        pla
        rti

nmi:
stub_rti:
        rti

tilewords:
        .word $0000, $00FF, $FF00, $FFFF
maprow:
.repeat 32, tx
        .word ((tx >> 1) & 3) | ((tx >> 3) << 10)
.endrep
colours:
.repeat 28, cs
  .repeat 16, ci
        .word ((cs * 5 + ci * 3) & 31) | (((cs + ci * 7) & 31) << 5) | (((cs * 3 + ci * 11) & 31) << 10)
  .endrep
.endrep

.segment "HEADER"
        lorom_header "TOLVANE HIRQ DMA     ", nmi, irq
