// Container calls made by the store.
#pragma once
// Frees what the container's tag reader returned, with its nested arrays, and nulls the pointer.
void prru_free_tag(void **data, int tag, int count);
