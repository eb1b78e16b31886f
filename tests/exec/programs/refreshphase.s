; Where the DRAM refresh stops the CPU, against the phase a fixed-cycle
; loop meets it at, with no HDMA (every line's only stop is the refresh).
; Every frame a BIT $4210 / BPL wait returns, a delay of 2 x (0-7) master
; cycles more than the least follows (n NOPs from slow ROM and 7 - n from
; fast ROM, MEMSEL on), then a loop latches and stores the counters SAMPLES
; times, from slow ROM (bank $00) or fast ROM (bank $80): 20 passes a line
; or so, through the vertical blank into the next frame. Frames 2k and
; 2k + 1 run variant k & 15 (delay k & 7, fast loop when k & 8), so each
; variant meets both fields; 32 frames are recorded. The loop reads the
; PPU through the direct page ($2100): the latching LDA's read comes two
; fetches after its start (16 master cycles from slow ROM, 12 from fast),
; whole dots either way.
;
;   $0010  frames recorded (8-bit; $20 when done)
;   $7F0000 per sample, 4 bytes: H low, H high, V low, V high (as read,
;          open-bus bits in the high bytes)

.p816
.smart -

.include "lorom.inc"

SAMPLES = 360
FRAMES = 32

.segment "CODE"

reset:
        boot_native
        rep #$10
        .i16
        stz a:$0010
        lda #$01
        sta $420D
        ldx #0
        stx a:$0014
        ldx #SAMPLES * 4
        stx a:$0016
frame:  rep #$20
        .a16
        lda a:$0010
        and #$00FF
        cmp #FRAMES
        bcs done
        lsr a
        and #$000F
        asl a
        tax
        sep #$20
        .a8
wait:   bit $4210
        bpl wait
        jmp (.loword(variants),x)

done:   bra done

; Variant v: delay v & 7, then the loop from bank $00 or (v & 8) bank $80.
.repeat 16, v
.ident(.sprintf("variant%d", v)):
  .repeat v & 7
        nop
  .endrepeat
        jml $800000 + .ident(.sprintf("fast%d", v))
.ident(.sprintf("fast%d", v)):
  .repeat 7 - (v & 7)
        nop
  .endrepeat
  .if v & 8
        jml $800000 + sample_start
  .else
        jml sample_start
  .endif
.endrepeat

sample_start:
        ldx a:$0014
        pea $2100
        pld
sample: lda z:$37
        lda z:$3C
        sta $7F0000,x
        lda z:$3C
        sta $7F0001,x
        lda z:$3D
        sta $7F0002,x
        lda z:$3D
        sta $7F0003,x
        inx
        inx
        inx
        inx
        cpx a:$0016
        bne sample
        jml sample_end
sample_end:
        pea $0000
        pld
        stx a:$0014
        rep #$20
        .a16
        txa
        clc
        adc #SAMPLES * 4
        sta a:$0016
        sep #$20
        .a8
        inc a:$0010
        jmp frame

variants:
.repeat 16, v
        .word .loword(.ident(.sprintf("variant%d", v)))
.endrepeat

nmi:
irq:
stub_rti:
        rti

.segment "HEADER"
        lorom_header "TOLVANE REFRESH PHASE", nmi, irq
