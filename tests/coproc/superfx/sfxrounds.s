; SuperFX two-round program: the main CPU starts the GSU twice, at $01:8000
; and then at $01:8010, and each time polls GO until the GSU stops; each GSU
; routine stores a word and stops. Then the main CPU copies the two words
; and reports:
;
;   $0F00  $A5 once both rounds are done
;   $0F10  the word from round 1 ($1111), then the one from round 2 ($2222)
;
; Register widths: A 8-bit, X and Y 16-bit throughout.

.p816
.smart -
.include "native.inc"
.include "superfx.inc"

DONE     = $0F00
RESULTS  = $0F10

.segment "CODE"

reset:
        native_a8_i16
        stz DONE

        ; While the GSU holds the ROM the main CPU reads a fixed pattern
        ; there: starting the GSU and waiting for it run from work RAM.
        gsu_copy_wramcode

        lda #$80
        sta GSU_CFGR            ; IRQ masked: this side polls GO
        lda #$01
        sta GSU_CLSR            ; 21 MHz
        sta GSU_PBR             ; program bank $01
        ldx #$8000
        jsl go_and_wait         ; round 1
        ldx #$8010
        jsl go_and_wait         ; round 2

        ldx #$0000
@copy:  lda $700100,x
        sta RESULTS,x
        inx
        cpx #$0004
        bne @copy
        lda #$A5
        sta DONE
done:
        bra done

unused_vector:
        rti

.segment "WRAMCODE"
; Starts the GSU at $01:X with ROM and RAM given to it, and returns once it
; has stopped and both are back with the main CPU.
go_and_wait:
        lda #$18
        sta GSU_SCMR
        stx GSU_R15L            ; R15 low, then high: GO
        gsu_wait_stop
        stz GSU_SCMR
        rtl

.segment "GSU"
        ; $01:8000: iwt r0, #$1111; sm ($0100), r0; stop; nop
        .byte $F0, $11, $11, $3E, $F0, $00, $01, $00, $01
        .res 7, $01
        ; $01:8010: iwt r0, #$2222; sm ($0102), r0; stop; nop
        .byte $F0, $22, $22, $3E, $F0, $02, $01, $00, $01

.segment "HEADER"
        superfx_header "TOLVANE SUPERFX TWICE", $05, unused_vector
