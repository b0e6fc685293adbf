/* The package block, in the initialised data section so that its bytes are in the file.
   The C name is given with and without the leading underscore of 32-bit Windows. */
        .data
        .balign 16
        .globl discprogEmbeddedBlock
        .globl _discprogEmbeddedBlock
discprogEmbeddedBlock:
_discprogEmbeddedBlock:
        .incbin "embedded_block.bin"
#ifdef __ELF__
        .type discprogEmbeddedBlock, @object
        .size discprogEmbeddedBlock, . - discprogEmbeddedBlock
        .section .note.GNU-stack,"",@progbits
#endif
