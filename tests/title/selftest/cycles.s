; Cycle-counting test program. Each case latches the H/V counters, runs a
; known instruction sequence, latches them again and keeps both readings in
; work RAM; the test turns the readings into master cycles and compares them
; with the published cycle counts of the instructions. After the cases the
; program counts the turns of a fixed loop between NMIs, which gives the CPU
; time of a whole frame.
;
;   $1000 + 8*n   case n: H, V at the first latch, H, V at the second (16-bit)
;   $0F00         $A5 once the cases have run
;   $0F40         16-bit loop counts at eight successive NMIs
;
; Code runs from slow ROM in bank $00 unless a case says otherwise.

.p816
.smart -

.include "boot.inc"

RES        = $1000
DONE       = $0F00
COUNT      = $0F30
NMI_IDX    = $0F32
FRAME_SNAP = $0F40
CHAIN_PAGES = 32

; Latch the counters and keep them (8-bit A). The flip-flops start at the
; low byte; two reads of each counter bring them back there.
.macro keep_counters slot
        lda $2137
        lda $213C
        sta slot
        lda $213C
        sta slot+1
        lda $213D
        sta slot+2
        lda $213D
        sta slot+3
.endmacro

.macro start idx
        lda $213F
        keep_counters RES+(idx)*8
.endmacro

.macro stop idx
        keep_counters RES+(idx)*8+4
.endmacro

.segment "CODE"

reset:
        boot_native
        stz $4200
        stz $420B
        stz $420C
        stz $420D
        lda #$80
        sta $2100

        ; 0: the latching alone
        start 0
        stop 0
        ; 1: NOP
        start 1
        .repeat 64
        nop
        .endrepeat
        stop 1
        ; 2: LDA immediate, 8-bit
        start 2
        .repeat 64
        lda #$12
        .endrepeat
        stop 2
        ; 3: LDA absolute from work RAM
        start 3
        .repeat 64
        lda a:$0010
        .endrepeat
        stop 3
        ; 4: LDA absolute from a PPU register (fast region)
        start 4
        .repeat 64
        lda a:$213E
        .endrepeat
        stop 4
        ; 5: LDA absolute from the joypad port (extra-slow region)
        start 5
        .repeat 64
        lda a:$4016
        .endrepeat
        stop 5
        ; 6: LDA absolute, 16-bit, between REP and SEP
        start 6
        rep #$20
        .a16
        .repeat 64
        lda a:$0010
        .endrepeat
        sep #$20
        .a8
        stop 6
        ; 7: INC absolute (read-modify-write)
        start 7
        .repeat 64
        inc a:$0010
        .endrepeat
        stop 7
        ; 8: PHA then PLA
        start 8
        .repeat 32
        pha
        pla
        .endrepeat
        stop 8
        ; 9: JSR to an RTS
        start 9
        .repeat 32
        jsr just_rts
        .endrepeat
        stop 9
        ; 10: BRA to the next instruction (taken, native)
        start 10
        .repeat 64
        bra :+
:
        .endrepeat
        stop 10
        ; 11: BEQ not taken, after one LDA immediate
        start 11
        lda #$01
        .repeat 64
        beq :+
:
        .endrepeat
        stop 11
        ; 12: LDA direct page, D = 0
        start 12
        .repeat 64
        lda z:$10
        .endrepeat
        stop 12
        ; 13: LDA direct page, D = $0001 (low byte not zero)
        rep #$20
        .a16
        lda #$0001
        tcd
        sep #$20
        .a8
        start 13
        .repeat 64
        lda z:$10
        .endrepeat
        stop 13
        rep #$20
        .a16
        lda #$0000
        tcd
        sep #$20
        .a8
        ; 14: LDA absolute,X crossing a page (8-bit index)
        ldx #$20
        start 14
        .repeat 64
        lda a:$00F1,x
        .endrepeat
        stop 14
        ; 15: LDA absolute,X within the page (8-bit index)
        start 15
        .repeat 64
        lda a:$0010,x
        .endrepeat
        stop 15
        ; 16: MVN of 64 bytes with its set-up
        start 16
        rep #$30
        .a16
        .i16
        ldx #$0200
        ldy #$0300
        lda #63
        mvn #$00, #$00
        sep #$30
        .a8
        .i8
        stop 16
        ; 17, 18: FastROM in bank $80
        lda #$01
        sta $420D
        jml fast_cases | $800000
fast_done:
        stz $420D
        ; 19, 20: emulation mode, taken branches through the page chain
        sec
        xce
        start 19
        stop 19
        start 20
        jmp chain_start
chain_done:
        stop 20
        clc
        xce
        rep #$30
        .a16
        .i16
        ldx #$1FFF
        txs
        sep #$30
        .a8
        .i8
        lda #$A5
        sta DONE

        ; Whole frames: count turns of INC + BRA between NMIs.
        rep #$20
        .a16
        stz COUNT
        stz NMI_IDX
        sep #$20
        .a8
        lda #$80
        sta $4200
        rep #$20
        .a16
count_loop:
        inc a:COUNT
        bra count_loop

just_rts:
        rts

fast_cases:
        .a8
        .i8
        start 17
        stop 17
        start 18
        .repeat 64
        nop
        .endrepeat
        stop 18
        jml fast_done

nmi:
        rep #$30
        .a16
        .i16
        pha
        phx
        lda a:$4210
        ldx a:NMI_IDX
        cpx #16
        bcs @full
        lda a:COUNT
        sta a:FRAME_SNAP,x
        inx
        inx
        stx a:NMI_IDX
@full:  plx
        pla
        rti

stub_rti:
        rti

; Each page holds two taken branches: one at $xx7C to $xxFC in the same
; page, one at $xxFC to $yy7C on the next page, which crosses.
.segment "CHAIN"
chain_start = $C07C
.repeat CHAIN_PAGES, page
        .res $7C, $EA
        .byte $80, $7E
        .res $7E, $EA
    .if page < CHAIN_PAGES - 1
        .byte $80, $7E
        .res 2, $EA
    .else
        jmp chain_done
        .res 1, $EA
    .endif
.endrepeat

.segment "HEADER"
        lorom_header_and_vectors "TOLVANE CYCLES       ", nmi, stub_rti
