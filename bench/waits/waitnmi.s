; An NMI-driven main loop that waits in both of the common ways, one frame
; each: in `wai` for the NMI, and in a `bit $4210 / bpl` poll of the
; vertical-blank flag. Between the waits it does a frame's worth of game
; logic (a walk over a 256-byte table into work RAM); the NMI handler
; counts frames and sets the backdrop colour from the count.
;
;   $0000-$0001  frames seen by the NMI handler
;   $0002-$0003  logic passes done
;   $0100-$01FF  the logic's output

.p816
.smart -
.include "header.inc"

FRAMES = $0000
PASSES = $0002
OUT    = $0100

.segment "CODE"

reset:
        wait_init
        lda #$0F
        sta $2100
        lda #$80
        sta $4200
        cli

main:
        jsr logic
        wai                     ; the first wait: for the NMI
        jsr logic
        bit $4210               ; (takes this frame's flag)
poll:   bit $4210               ; the second wait: for the next vertical blank
        bpl poll
        bra main

; A pass of game logic: each output byte from a table byte and the frame count.
logic:
        rep #$30
        .a16
        .i16
        inc PASSES
        sep #$20
        .a8
        ldx #$0000
:       lda table,x
        clc
        adc FRAMES
        eor OUT,x
        sta OUT,x
        inx
        cpx #$0100
        bne :-
        rts

nmi:
        nmi_enter
        sep #$20
        .a8
        stz $2121
        lda FRAMES
        sta $2122
        lda #$10
        sta $2122
        nmi_leave

stub_rti:
        rti

.segment "TABLES"
table:
        .repeat 256, i
        .byte (i * 73 + 5) & $FF
        .endrepeat

wait_header "TOLVANE WAIT NMI POLL"
