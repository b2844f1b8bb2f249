/* The notification chime of the Linux program: the WAVE bytes the Windows program carries as a
   resource, embedded read-only between corvane_notification_wav and corvane_notification_wav_end. */
    .section .rodata
    .globl corvane_notification_wav
    .globl corvane_notification_wav_end
    .type corvane_notification_wav, @object
    .balign 16
corvane_notification_wav:
    .incbin "notification.wav"
corvane_notification_wav_end:
    .size corvane_notification_wav, corvane_notification_wav_end - corvane_notification_wav

    .section .note.GNU-stack,"",@progbits
