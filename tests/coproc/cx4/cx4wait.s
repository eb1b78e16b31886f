; Cx4 wait program: an NMI-driven loop on a Cx4 board, waiting as the games
; on it wait. Each frame the main CPU has the chip copy a 256-byte block of
; ROM into its data RAM with its DMA, polls the chip's busy flag ($7F5E bit
; 6) until the copy is done, adds the block into work RAM, then waits for
; the NMI in a poll of a work-RAM flag read through bank $7E. The NMI
; handler counts frames, sets the flag and the backdrop colour.
;
;   $0000-$0001  frames seen by the NMI handler
;   $0002        the flag the main loop waits on
;   $0100-$01FF  the sum of the blocks

.p816
.smart -
.include "native.inc"

FRAMES = $0000
FLAG   = $0002
OUT    = $0100

.segment "CODE"

reset:
        console_init
        ldx #$0000
:       stz $00,x
        inx
        cpx #$0400
        bne :-
        lda #$0F
        sta $2100
        lda #$80
        sta $4200               ; NMI on

main:
        ; The chip's DMA: block FRAMES mod 4 of the table into data RAM.
        stz $7F40               ; source $00:C000 + 256 x block
        lda FRAMES
        and #$03
        clc
        adc #>table
        sta $7F41
        stz $7F42
        stz $7F43               ; 256 bytes
        lda #$01
        sta $7F44
        stz $7F45               ; to data RAM ($6000 on the chip's bus)
        lda #$60
        sta $7F46
        stz $7F47               ; the copy starts
busy:   lda $7F5E
        and #$40
        bne busy
        ldx #$0000
:       lda $6000,x
        clc
        adc OUT,x
        sta OUT,x
        inx
        cpx #$0100
        bne :-
        stz FLAG
wait:   lda f:$7E0000 + FLAG
        beq wait
        bra main

nmi:
        rep #$20
        .a16
        pha
        inc FRAMES
        sep #$20
        .a8
        lda #$01
        sta FLAG
        stz $2121
        lda FRAMES
        sta $2122
        lda #$10
        sta $2122
        rep #$20
        .a16
        pla
        sep #$20
        .a8
        rti

stub_rti:
        rti

.segment "TABLES"
table:
        .repeat 1024, i
        .byte (i * 37 + (i >> 8) * 101 + 11) & $FF
        .endrepeat

.segment "HEADER"
        .byte "00", "TVCX"              ; maker, game code
        .byte 0, 0, 0, 0, 0, 0, 0       ; reserved
        .byte $00                       ; no expansion RAM
        .byte $00                       ; special version
        .byte $10                       ; sub-type: Cx4
        .byte "TOLVANE CX4 WAIT     "   ; 21 bytes
        .byte $20                       ; LoROM
        .byte $F3                       ; custom chip: Cx4
        .byte $05                       ; 32 KiB
        .byte $00                       ; no RAM
        .byte $01                       ; region
        .byte $33                       ; maker: extended header
        .byte $00                       ; version
        .word $FFFF, $0000              ; complement, checksum (tool fills)
        ; Native: -, -, COP, BRK, ABORT, NMI, -, IRQ.
        .word 0, 0, .loword(stub_rti), .loword(stub_rti), .loword(stub_rti)
        .word .loword(nmi), 0, .loword(stub_rti)
        ; Emulation: -, -, COP, -, ABORT, NMI, RESET, IRQ/BRK.
        .word 0, 0, .loword(stub_rti), 0, .loword(stub_rti)
        .word .loword(stub_rti), .loword(reset), .loword(stub_rti)
