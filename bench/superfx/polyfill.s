; SuperFX polygon program: the GSU fills 32 trapezoids line by line (a span
; of PLOTs per line, the edges stepped in 8.8 fixed point) and then plots
; 2048 scattered pixels, once at each depth (2, 4 and 8 bits per pixel,
; 128 lines, screen base 0, 21 MHz, IRQ masked); the main CPU starts each
; round by writing R15 and polls GO until the GSU stops, as games wait for
; their renderer, and goes round again at once.
;
;   $0000-$0001  rounds done (three GOs each)
;
; Register widths: A 8-bit, X and Y 16-bit throughout.

.p816
.smart -
.include "native.inc"
.include "superfx.inc"
.include "gsu.inc"

ROUNDS   = $0000

.segment "CODE"

reset:
        native_a8_i16
        stz ROUNDS
        stz ROUNDS+1
        blank_no_interrupts

        ; While the GSU holds the ROM the main CPU reads a fixed pattern
        ; there: the rounds run from work RAM.
        gsu_copy_wramcode

        lda #$80
        sta GSU_CFGR            ; IRQ masked: this side polls GO
        lda #$01
        sta GSU_CLSR            ; 21 MHz
        sta GSU_PBR             ; program bank $01
        stz GSU_SCBR            ; screen base 0
        jml rounds

unused_vector:
        rti

.segment "WRAMCODE"
rounds:
        lda #$18                ; ROM and RAM to the GSU, 2 bpp, 128 lines
        jsr go_and_wait
        lda #$19                ; 4 bpp
        jsr go_and_wait
        lda #$1B                ; 8 bpp
        jsr go_and_wait
        rep #$20
        .a16
        inc ROUNDS
        sep #$20
        .a8
        bra rounds

; Starts the GSU at $01:8000 with SCMR = A and returns once it has stopped
; and ROM and RAM are back with the main CPU.
go_and_wait:
        sta GSU_SCMR
        ldx #$8000
        stx GSU_R15L            ; R15 low, then high: GO
        gsu_wait_stop
        stz GSU_SCMR
        rts

; ---- the GSU's side, in bank $01 (its instructions as the bytes of gsu.inc;
; the byte after a branch, LOOP or jump runs in its delay slot)
.segment "GSU"
gsu_start:
        .byte $02               ; cache
        g_ibt 0, 0
        .byte $3D, $4E          ; cmode: colour 0 transparent
        g_iwt 10, $0800         ; left edge of the next trapezoid (8.8)
        g_iwt 11, 0             ; its first line
        g_ibt 9, 32             ; trapezoids
        gsu_trapezoids 48
        ; Scattered pixels in colour 3.
        g_ibt 0, 3
        .byte $4E               ; color
        g_iwt 12, 2048
        g_iwt 13, dots
dots:
        g_with 1
        g_addi 7
        g_with 2
        g_addi 3
        g_ibt 0, 127
        g_with 2
        g_and 0
        .byte $3C               ; loop
        .byte $4C               ; plot (delay slot)
        .byte $00, $01          ; stop, nop
.assert * - gsu_start <= 512, error, "the GSU program must fit the instruction cache"

.segment "HEADER"
        superfx_header "TOLVANE SUPERFX POLYS", $05, unused_vector
