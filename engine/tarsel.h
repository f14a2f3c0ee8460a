/* The tarsel inference engine's C interface: one process-wide engine state, reached from one thread at a time.
 *
 * Conventions: strings are NUL-terminated UTF-8; an integer result of 0 or more is success and -1 failure, with
 * the reason in the last error. No export throws or ends the process on bad arguments. Buffers handed in stay the
 * caller's: the engine copies what it keeps and never frees them. */
#ifndef TESSARY_ENGINE_TARSEL_H
#define TESSARY_ENGINE_TARSEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Installs a vesk model image (format v2) in place of the loaded model of its kind: a speech image (one carrying
 * the audio configuration tensor) or a text image. The engine copies the image; the caller's buffer may be freed
 * when the call returns. Every header word is checked against the image and the engine's limits before anything is
 * sized from it, so a crafted image is refused here rather than run. 0 on success (the last error is then ""); -1
 * with "invalid .vesk model" (null, shorter than 12 bytes or not parsable; nothing changes), "failed to load .vesk
 * speech model" or "failed to load .vesk model" (the model of that kind is then gone), each followed by ": " and
 * the reason where there is one ("failed to load .vesk model: tensor 3: expected f16 [64], found f16 [32]"). */
int tarsel_load(const uint8_t* image, uint64_t length);

/* Bit 0: a text model is loaded; bit 1: a speech model is loaded. */
int tarsel_models(void);

/* Transcribes a whole recording of 16 kHz mono samples (count >= 0) into transcript JSON in out: at most
 * out_len - 1 bytes and a zero byte, cut silently when longer. language: a code of the model's language tokens,
 * null or "" to detect it; phrases: newline-separated phrases to favour, null or "" for none; word_timestamps:
 * non-zero adds the timed words. The token count of the transcript, or -1 with "no speech model loaded; pass a
 * Veduroz .vesk to tarsel_load", "invalid audio", "no output buffer", "unknown language <code>" or "decoder memory
 * could not be mapped". */
int tarsel_transcribe(const float* samples, int count, const char* language, const char* phrases, int word_timestamps,
                      char* out, int out_len);

/* Appends a piece of 16 kHz mono audio (count >= 0; samples may be null when count is 0) to the one stream of the
 * process, re-recognises its buffer of at most 30 s and writes JSON into out: the words two consecutive passes
 * agree on ("text", "words"), the provisional "pending" text, the "language", the seconds "received" and
 * "pass_ms". Pieces over 30 s are taken one second at a time. The number of words committed, or -1 with the
 * messages of tarsel_transcribe (the stream then stays as it was). */
int tarsel_stream_transcribe_process(const float* samples, int count, const char* language, const char* phrases,
                                     char* out, int out_len);

/* Reports the pending words of the stream as final, in the JSON of tarsel_stream_transcribe_process, and starts
 * the stream over. The number of words reported, or -1 ("no speech model loaded; ...", "no output buffer"). */
int tarsel_stream_transcribe_stop(char* out, int out_len);

/* Sets up the text model's conversation: context is the caller's facts (a JSON object of known keys such as
 * "date", "locale", "device", "location", "user", or free text; a date-time becomes a date line with its weekday),
 * tools a JSON array of tool declarations (name, description, JSON-schema "parameters", optional "triggers"
 * patterns that, found in the user's words, ask for that tool), cache_path where tool embeddings may be kept (null
 * or "" for none). Null strings count as empty. The static prompt prefix is run into the model's cache, and not run
 * again when it is unchanged. Its token count, or -1 with "no model loaded; pass a .vesk model to tarsel_load or
 * build with embedded weights" or "tarsel_init context budget exceeded: ..." (the previous set-up then stays). */
int tarsel_init(const char* context, const char* tools, const char* cache_path);

/* Starts the conversation over on the prefix of the last tarsel_init. Nothing without a text model. */
void tarsel_reset(void);

/* The language code (null or "" to detect), newline-separated phrases to favour and the word-timestamp switch of
 * spoken turns of tarsel_complete; they hold until changed. */
void tarsel_set_audio(const char* language, const char* phrases, int word_timestamps);

/* Answers one chat turn, given as text or as 16 kHz mono audio (count samples), not both: the answer is one JSON
 * object in out (at most out_len - 1 bytes and a zero byte): "type" "respond" or "call", "success", "error",
 * "error_code", "reason", "function_calls" and "suppressed_calls" (lists of {"name","arguments"} calls of the
 * declared tools, under their declared names), "reasoning", "confidence", "prefill_tps", "decode_tps",
 * "peak_ram_mb" and, with calls, "validation". After an answer that returned calls, the next text that is one JSON
 * value is taken as the tools' result. A spoken turn's answer also holds the transcript's members, each key
 * prefixed "audio_". token_limit caps the new tokens (clamped to 0 and the model's context). The generated token
 * count, or -1 with {"type":"error","error":message} in out and the message in the last error. */
int tarsel_complete(const char* text, const float* audio, int count, int token_limit, char* out, int64_t out_len);

/* The embedding of a text (the text model's pooled readout) or of a recording (the speech encoder's output, frame by
 * frame), not both, into out (out_len floats). With out null, only the length. The length, or -1 with "tarsel_embed
 * takes text or audio, not both and not neither", "embedding output buffer is too small", "embedding readout
 * unavailable", "embedding failed", "embedding audio limit is 30 s", "invalid audio" or a missing-model message. */
int tarsel_embed(const char* text, const float* audio, int count, float* out, int out_len);

/* The last error text, "" when the last clearing export succeeded; never null. The engine owns the text, which
 * stays valid until the next export call. */
const char* tarsel_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
