; A CPU test the way public test programs are built: it runs its checks
; (arithmetic, decimal mode, shifts, compares, a block move) a number of
; rounds over its first frames, shows the outcome as the backdrop colour
; (green: every check passed, red: one failed) and then sits in `jmp *`
; for good, with NMI on. Nearly every frame of a run is that jump.
;
;   $0000-$0001  frames seen by the NMI handler
;   $0002-$0003  rounds left
;   $0004        $00 while passing, $FF after a failure

.p816
.smart -
.include "header.inc"

FRAMES = $0000
ROUNDS = $0002
FAILED = $0004
ROUND_COUNT = 1500

.segment "CODE"

reset:
        wait_init
        lda #$0F
        sta $2100
        lda #$80
        sta $4200
        cli
        rep #$30
        .a16
        .i16
        lda #ROUND_COUNT
        sta ROUNDS

round:
        ; 16-bit add with carry out
        clc
        lda #$FFFF
        adc #$0002
        bcc fail
        cmp #$0001
        bne fail
        ; subtract with borrow
        sec
        lda #$1000
        sbc #$1001
        bcs fail
        cmp #$FFFF
        bne fail
        ; decimal mode
        sed
        clc
        lda #$0999
        adc #$0001
        cld
        cmp #$1000
        bne fail
        ; shifts and rotates
        lda #$8001
        asl a
        bcc fail
        ror a
        cmp #$8001
        bne fail
        lsr a
        bcc fail
        cmp #$4000
        bne fail
        ; 8-bit overflow
        sep #$20
        .a8
        clc
        lda #$7F
        adc #$01
        bvc fail
        bpl fail
        rep #$20
        .a16
        ; index registers and a block move of 16 bytes
        ldx #table & $FFFF
        ldy #$0100
        lda #$000F
        mvn #$00, #$00
        lda $010E               ; the last two bytes moved
        cmp table + 14
        bne fail
        ; multiply through the hardware unit
        sep #$20
        .a8
        lda #$12
        sta $4202
        lda #$34
        sta $4203
        nop
        nop
        nop
        nop
        rep #$20
        .a16
        lda $4216
        cmp #$12 * $34
        bne fail
        dec ROUNDS
        bne round
        bra show

fail:
        sep #$20
        .a8
        lda #$FF
        sta FAILED
show:
        sep #$20
        .a8
        stz $2121
        lda FAILED
        bne red
        lda #$E0
        sta $2122
        lda #$03
        sta $2122
        bra done
red:    lda #$1F
        sta $2122
        stz $2122
done:   jmp done

nmi:
        rep #$20
        .a16
        inc FRAMES
        sep #$20
        .a8
        rti

stub_rti:
        rti

.segment "TABLES"
table:
        .repeat 16, i
        .byte (i * 37 + 11) & $FF
        .endrepeat

wait_header "TOLVANE WAIT JMP LOOP"
