// Placeholder bodies until the renderers are written.
#include "render/render.h"

namespace qafilter {
int16_t ReadRawValue(char* destination, Proc*) { destination[0] = '\0'; return 0; }
int16_t RenderText(Proc*) { return 0; }
int16_t RenderNumber(Proc*) { return 0; }
int16_t RenderMoney(Proc*) { return 0; }
int16_t RenderDate(Proc*) { return 0; }
int16_t RenderTime(Proc*) { return 0; }
void IntToText(int16_t, char* destination, int16_t) { destination[0] = '\0'; }
}  // namespace qafilter
