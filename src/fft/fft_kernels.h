#ifndef TRALVO_FFT_KERNELS_H
#define TRALVO_FFT_KERNELS_H

// cfft_forward and cfft_inverse with every pass one butterfly at a time: the
// plain kernels that the vectorised passes must match bit for bit.
void cfft_forward_scalar(float *data, long log2Size, long count, const float *table);
void cfft_inverse_scalar(float *data, long log2Size, long count, const float *table);

#endif
