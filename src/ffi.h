/* The C ABI between the Rust adapter and the core. Plain data only. */
#ifndef KEM_FFI_H
#define KEM_FFI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { KEM_IDENT = 0, KEM_PUNCT = 1, KEM_LITERAL = 2, KEM_GROUP = 3 };
enum { KEM_ALONE = 0, KEM_JOINT = 1 };
enum { KEM_PARENTHESIS = 0, KEM_BRACE = 1, KEM_BRACKET = 2, KEM_NONE = 3 };

/* One input token, flattened in pre-order: its index in the array is its span.
   A group is followed by the `len` records of its contents. */
typedef struct kem_token {
    const char* text; /* ident (raw form included), punct char, literal source text; unused for groups */
    size_t text_len;
    uint32_t len; /* groups: number of records that make up the contents */
    uint8_t kind;
    uint8_t spacing;
    uint8_t delimiter;
} kem_token;

enum { KEM_CODE = 0, KEM_COMPILE_ERROR = 1 };
#define KEM_CALL_SITE UINT32_MAX

/* One piece of the answer: code as Rust source text (call-site spans), or a
   compile error whose message belongs at input token `span` (or the call site). */
typedef struct kem_segment {
    const char* text;
    size_t text_len;
    uint32_t span;
    uint8_t kind;
} kem_segment;

typedef struct kem_expansion kem_expansion;

/* `macro` is the macro's number, 0 to 4, in the order of the exported macros.
   Never returns NULL and never throws. */
kem_expansion* kem_expand(uint32_t macro, const kem_token* tokens, size_t count);

/* Non-zero when the invocation aborted; the message is then set. */
int kem_expansion_aborted(const kem_expansion* e, const char** message, size_t* message_len);
size_t kem_expansion_segment_count(const kem_expansion* e);
kem_segment kem_expansion_segment(const kem_expansion* e, size_t i);
void kem_expansion_free(kem_expansion* e);

#ifdef __cplusplus
}
#endif

#endif
