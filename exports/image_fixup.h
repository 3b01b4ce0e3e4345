// Making Vardek.exe's image usable when another process only loaded it.
//
// Under Wine, LoadLibrary of an executable maps it (usually away from its
// preferred base, since the loading program sits there) but neither applies
// its base relocations nor resolves its imports, and it runs neither the entry
// point nor the TLS callbacks. Until PrepareImage has run, any absolute
// address in the image (string literals, globals, every call through the
// import table) is wrong.
#ifndef VARDEK_EXPORTS_IMAGE_FIXUP_H_
#define VARDEK_EXPORTS_IMAGE_FIXUP_H_

namespace vardek::exports {

// Applies the image's base relocations if the loader did not, and fills every
// import slot the loader left unresolved, once per mapping; later calls only
// read a flag. Safe to call from several threads (the slow path holds the
// loader lock) and a no-op inside the normally started program. Returns false
// when the image could not be prepared; nothing else in it may run then.
//
// Needs nothing of the C/C++ runtime and touches no absolute address before
// the relocations are in place.
bool PrepareImage();

// Frees `bstr` with oleaut32's SysFreeString, found the way PrepareImage finds
// the system's functions: for an export that owns a BSTR when PrepareImage
// failed (its own import of SysFreeString may be unresolved then). Does
// nothing when SysFreeString cannot be found. Position independent too.
void FreeStringUnprepared(wchar_t* bstr);

}  // namespace vardek::exports

#endif  // VARDEK_EXPORTS_IMAGE_FIXUP_H_
