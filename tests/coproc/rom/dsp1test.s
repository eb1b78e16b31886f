; DSP-1 test program. It drives the chip through its two registers, as a
; game does ($6000 data, $7000 status; RQM is bit 7 of the status byte),
; and leaves the answers in work RAM for the test that runs it:
;
;   $0F00  $A5 once every command has been answered ($EE: a wait timed out)
;   $0F10  command $00 (multiply) of $4000 and $3000: one word
;   $0F12  command $10 (inverse) of $4000 with exponent 0: mantissa, exponent
;   $0F16  command $28 (distance) of (3000, 4000, 0): one word
;   $0F18  command $04 (triangle) of angle $2000 and radius $7FFF: two words
;   $0F1C  command $20 (multiply, low bit set) of $0123 and $7FFF: one word
;
; Register widths: A 8-bit, X and Y 16-bit throughout.

.p816
.smart -

DSP_DR   = $6000
DSP_SR   = $7000
DONE     = $0F00
RESULTS  = $0F10

.segment "CODE"

reset:
        sei
        clc
        xce
        rep #$18
        .i16
        sep #$20
        .a8
        ldx #$1FFF
        txs
        ldx #$0000
        stz DONE
        ldy #$0000              ; Y: offset of the next result byte

        ldx #cmd_multiply
        jsr run_command
        ldx #cmd_inverse
        jsr run_command
        ldx #cmd_distance
        jsr run_command
        ldx #cmd_triangle
        jsr run_command
        ldx #cmd_multiply_odd
        jsr run_command

        lda #$A5
        sta DONE
done:
        bra done

; Waits for RQM; on a timeout marks the run failed and stops there.
wait_rqm:
        phx
        ldx #$4000
@poll:
        lda DSP_SR
        bmi @ready
        dex
        bne @poll
        lda #$EE
        sta DONE
@hang:
        bra @hang
@ready:
        plx
        rts

; X points at: command byte, input word count, output word count, inputs.
; Stores the outputs at RESULTS + Y, advancing Y.
run_command:
        jsr wait_rqm
        lda a:0,x               ; command
        sta DSP_DR
        lda a:1,x
        sta in_count
        lda a:2,x
        sta out_count
        inx
        inx
        inx
@inputs:
        lda in_count
        beq @outputs
        jsr wait_rqm
        lda a:0,x
        sta DSP_DR
        lda a:1,x
        sta DSP_DR
        inx
        inx
        dec in_count
        bra @inputs
@outputs:
        lda out_count
        beq @end
        jsr wait_rqm
        lda DSP_DR
        sta RESULTS,y
        iny
        lda DSP_DR
        sta RESULTS,y
        iny
        dec out_count
        bra @outputs
@end:
        rts

in_count  = $0F02
out_count = $0F03

cmd_multiply:      .byte $00, 2, 1
                   .word $4000, $3000
cmd_inverse:       .byte $10, 2, 2
                   .word $4000, $0000
cmd_distance:      .byte $28, 3, 1
                   .word 3000, 4000, 0
cmd_triangle:      .byte $04, 2, 2
                   .word $2000, $7FFF
cmd_multiply_odd:  .byte $20, 2, 1
                   .word $0123, $7FFF

unused_vector:
        rti

.segment "HEADER"
        .byte "TOLVANE DSP1 TEST    "   ; 21 bytes
        .byte $20                       ; LoROM
        .byte $03                       ; ROM, RAM, battery and DSP
        .byte $08                       ; 256 KiB
        .byte $01                       ; 2 KiB RAM
        .byte $01                       ; region
        .byte $01                       ; maker
        .byte $00                       ; version
        .word $0000, $0000              ; complement, checksum (filled in)
        .word unused_vector, unused_vector, unused_vector, unused_vector
        .word unused_vector, unused_vector, unused_vector, unused_vector
        .word unused_vector, unused_vector, unused_vector, unused_vector
        .word unused_vector, unused_vector, reset, unused_vector
