#define QUALITY 2
#define MUL(a, b) ((a) * (b))
#define STR(x) #x
#if QUALITY > 1 && defined(QUALITY)
float Scale < string Name = STR(scale); > = MUL(2, 3);
#elif QUALITY
float Scale = 1;
#else
#error no quality
#endif
technique T { pass P { SrcBlend = InvSrcAlpha; DestBlend = SrcAlpha; } }
