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
/* This file holds data only: it is compatible with the processor's control-flow protection
   (IBT and shadow stacks). The linker marks a program protected only when every object says so,
   and a build with -fcf-protection is otherwise left unmarked by this one. */
#if defined(__ELF__) && defined(__x86_64__)
        .section .note.gnu.property,"a"
        .p2align 3
        .long 4, 16, 5              /* name size, description size, NT_GNU_PROPERTY_TYPE_0 */
        .asciz "GNU"
        .long 0xc0000002, 4, 3, 0   /* GNU_PROPERTY_X86_FEATURE_1_AND: IBT | SHSTK, padding */
#elif defined(__ELF__) && defined(__i386__)
        .section .note.gnu.property,"a"
        .p2align 2
        .long 4, 12, 5
        .asciz "GNU"
        .long 0xc0000002, 4, 3
#endif
