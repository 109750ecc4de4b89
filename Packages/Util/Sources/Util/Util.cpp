// Anchors the library while its other sources are header-only.
namespace Util {}
