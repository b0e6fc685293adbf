/* The package block, in the initialised data section so that its bytes are in the file. */
        .data
        .balign 16
        .globl discprogEmbeddedBlock
discprogEmbeddedBlock:
        .incbin "embedded_block.bin"
#ifdef __ELF__
        .type discprogEmbeddedBlock, @object
        .size discprogEmbeddedBlock, . - discprogEmbeddedBlock
        .section .note.GNU-stack,"",@progbits
#endif
