; SuperFX test program, the main CPU's side. It sets the GSU up as a game
; does (screen base, mode, clock, configuration), starts the GSU program at
; $01:8000 by writing R15, waits for the GSU's IRQ, acknowledges it by
; reading SFR high, and copies the results the GSU left in its RAM into
; work RAM for the test that runs it:
;
;   $0F00  $A5 once the GSU stopped and the results were copied ($EE: timed out)
;   $0F01  SFR high as read by the IRQ handler (bit 7: the IRQ)
;   $0F02  SFR low after the IRQ (bit 5, GO, clear)
;   $0F10  32 bytes from GSU RAM $70:7000
;
; The GSU plots into its RAM at screen base 0 in 4 bits per pixel, 160
; lines; the test reads the picture there. While it runs it holds both the
; ROM and the RAM (SCMR's RON and RAN), so the main CPU waits in work RAM.
;
; Register widths: A 8-bit, X and Y 16-bit throughout.

.p816
.smart -
.include "native.inc"
.include "superfx.inc"

DONE     = $0F00
IRQ_SFR  = $0F01
END_SFR  = $0F02
RESULTS  = $0F10
SEEN     = $0F03

.segment "CODE"

reset:
        native_a8_i16
        stz DONE
        stz SEEN

        ; While the GSU holds the ROM, the main CPU reads a fixed pattern
        ; there: the part that starts the GSU and waits runs from work RAM.
        gsu_copy_wramcode

        stz GSU_SCBR            ; screen at RAM $0000
        stz GSU_CFGR            ; IRQ not masked
        lda #$01
        sta GSU_CLSR            ; 21 MHz
        sta GSU_PBR             ; program bank $01
        stz GSU_R15L
        jml start_and_wait

stopped:
        ldx #$0000
@copy:  lda $707000,x
        sta RESULTS,x
        inx
        cpx #$0020
        bne @copy
        lda #$A5
        sta DONE
done:
        bra done

irq:
        pha
        lda GSU_SFRH            ; acknowledges the IRQ
        sta IRQ_SFR
        lda #$01
        sta SEEN
        pla
        rti

unused_vector:
        rti

; Copied to work RAM by the reset code, and run there.
.segment "WRAMCODE"
start_and_wait:
        lda #$1D                ; 4bpp, 160 lines, ROM and RAM to the GSU
        sta GSU_SCMR
        lda #$80
        sta GSU_R15H            ; GO at $01:8000
        cli
        ldy #$0000
@wait:  lda SEEN
        bne @stopped
        dey
        bne @wait
        lda #$EE
        sta DONE
@hang:  bra @hang

@stopped:
        sei
        lda GSU_SFRL
        sta END_SFR
        stz GSU_SCMR            ; RAM and ROM back to the main CPU
        jml stopped

.segment "HEADER"
        superfx_header "TOLVANE SUPERFX TEST ", $05, irq
