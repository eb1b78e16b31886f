; CPU workload for the speed benchmarks: a 65816 instruction mix run over
; and over, the way a CPU test program loops its checks, with NMI on. Each
; frame it runs PASSES passes of the mix (about three quarters of a frame),
; then waits for the NMI by polling a work-RAM counter, so both the busy
; interpreter and its wait detectors are timed. The NMI handler changes the
; backdrop colour and the main loop keeps a checksum in work RAM:
;
;   $0000-$0001  frames seen by the NMI handler
;   $0002-$0003  running checksum of every pass
;   $0004-$0005  passes done
;   $0100-$01FF  scratch for shifts and the block move (source)
;   $0200-$02FF  block move destination

.p816
.smart -
.include "native.inc"

FRAMES   = $0000
SUM      = $0002
PASSES_D = $0004
LASTF    = $0006
TMP      = $0008
SCRATCH  = $0100
DEST     = $0200
PASSES   = 3

.segment "CODE"

reset:
        console_init            ; forced blank while setting up
        rep #$20
        .a16
        ldx #$0000
clear:  stz $00,x
        inx
        inx
        cpx #$0400
        bne clear
        sep #$20
        .a8
        lda #$0F
        sta $2100               ; screen on, full brightness, no layers
        lda #$80
        sta $4200               ; NMI on
        cli
        rep #$30
        .a16
        .i16

main:
        ldy #PASSES
pass:   phy
        jsr mix
        ply
        dey
        bne pass
        lda FRAMES
        sta LASTF
wait:   lda FRAMES              ; the wait: a work-RAM poll until the NMI
        cmp LASTF
        beq wait
        bra main

; One pass of the mix. M0X0 on entry and exit.
mix:
        .a16
        .i16
        ; 16-bit sums over a ROM table, absolute indexed
        ldx #$0000
        lda SUM
sum16:  clc
        adc table,x
        eor #$5A5A
        inx
        inx
        cpx #$0100
        bne sum16
        sta SUM
        ; subtraction with borrow, long indexed
        ldx #$00FE
sub16:  sec
        sbc f:table,x
        dex
        dex
        bpl sub16
        sta TMP
        ; decimal arithmetic, 8-bit
        sep #$20
        .a8
        sed
        ldx #$0000
        lda #$00
dec8:   clc
        adc #$17
        sta SCRATCH,x
        inx
        cpx #$0080
        bne dec8
        cld
        ; shifts and rotates on work RAM
        ldx #$007F
shift:  asl SCRATCH,x
        rol SCRATCH+$80,x
        lsr SCRATCH,x
        ror SCRATCH+$80,x
        dex
        bpl shift
        ; the hardware multiplier
        ldx #$0000
mul:    lda table,x
        sta $4202
        lda table+1,x
        sta $4203
        nop
        nop
        nop
        nop
        lda $4216
        eor SCRATCH,x
        sta SCRATCH,x
        inx
        cpx #$0020
        bne mul
        rep #$20
        .a16
        ; a block move of 256 bytes
        phb
        ldx #SCRATCH
        ldy #DEST
        lda #$00FF
        mvn #$00, #$00
        plb
        ; calls, the stack and the direct page
        ldx #$0010
calls:  jsr leaf
        jsl far_leaf
        pha
        pei (TMP)
        pla
        pla
        dex
        bne calls
        ; compare and branch over the moved bytes
        ldx #$0000
        lda #$0000
scan:   cmp DEST,x
        bcs :+
        lda DEST,x
:       inx
        cpx #$00FE
        bne scan
        clc
        adc SUM
        adc TMP
        sta SUM
        inc PASSES_D
        rts

leaf:   .a16
        xba
        inc a
        xba
        rts

far_leaf:
        .a16
        asl a
        adc #$0101
        rtl

nmi:
        rep #$30
        .a16
        .i16
        pha
        inc FRAMES
        sep #$20
        .a8
        stz $2121
        lda FRAMES
        sta $2122
        lda FRAMES+1
        and #$7F
        sta $2122
        lda $4210
        rep #$20
        .a16
        pla
        rti

stub_rti:
        rti

.segment "TABLES"
table:
        .repeat 256, i
        .byte (i * 37 + 11) & $FF
        .endrepeat

.segment "HEADER"
        .byte "TOLVANE CPU WORKLOAD "   ; 21 characters
        .byte $20                       ; LoROM
        .byte $00                       ; ROM only
        .byte $05                       ; 32 KiB
        .byte $00                       ; no RAM
        .byte $01                       ; region
        .byte $01                       ; maker
        .byte $00                       ; version
        .word $FFFF, $0000              ; complement, checksum (tool fills)
        ; native vectors $FFE0-$FFEF
        .word 0, 0, .loword(stub_rti), .loword(stub_rti), .loword(stub_rti)
        .word .loword(nmi), 0, .loword(stub_rti)
        ; emulation vectors $FFF0-$FFFF
        .word 0, 0, .loword(stub_rti), 0, .loword(stub_rti)
        .word .loword(stub_rti), .loword(reset), .loword(stub_rti)
