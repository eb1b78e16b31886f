; A vertical-blank wait on $4210 driving a diagonal scroll: the loop waits
; with BIT $4210 / BPL, writes A to BG1HOFS and BG1VOFS (each as A, then 0,
; through the write-twice latch) and increments A, so each return of the
; wait moves the picture by one pixel each way. NMI stays off.
;
;   $0010  returns of the wait (16-bit)
;
; BG1 (mode 0) map entry (x, y) is tile (x mod 3) + 1 with palette y mod 8;
; tiles 1-3 are solid colours 1-3, palette p colour c is red 4p + c,
; green 31 - 4p, blue 10c.

.p816
.smart -

.include "lorom.inc"
.include "vram.inc"

.segment "CODE"

reset:
        boot_native
        rep #$30
        .a16
        .i16
        vram_solid_tiles tilewords
        lda #$0400
        sta $2116
        ldx #0
@map:   lda map,x
        sta $2118
        inx
        inx
        cpx #2048
        bne @map
        stz $0010
        sep #$20
        .a8
        ldx #0
        stz $2121
@cg:    lda palette,x
        sta $2122
        inx
        cpx #64
        bne @cg
        lda #$04
        sta $2107
        stz $210B
        stz $2105
        lda #$01
        sta $212C
        lda #$0F
        sta $2100
        lda #$00
wait:   bit $4210
        bpl wait
        sta $210D
        stz $210D
        sta $210E
        stz $210E
        inc a
        rep #$20
        .a16
        inc $0010
        sep #$20
        .a8
        bra wait

nmi:
irq:
stub_rti:
        rti

tilewords:
        .word $0000, $00FF, $FF00, $FFFF
map:
.repeat 32, my
  .repeat 32, mx
        .word (mx .mod 3) + 1 + ((my .mod 8) << 10)
  .endrep
.endrep
palette:
.repeat 8, p
  .repeat 4, c
        .word (4 * p + c) | ((31 - 4 * p) << 5) | ((10 * c) << 10)
  .endrep
.endrep

.segment "HEADER"
        lorom_header "TOLVANE SCROLL WAIT  ", nmi, irq
