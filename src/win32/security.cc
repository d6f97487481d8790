// Windows: who may use a file, as its DACL says, so that a new record
// takes the old one's place only where it has the same.
#include "win32/internal.h"

#include <cstring>

#include <aclapi.h>

namespace sys
{

std::optional<Dacl>
dacl_of(const File &f)
{
	Dacl d;
	PSECURITY_DESCRIPTOR sd = nullptr;
	if (GetSecurityInfo(h(f), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
	                    nullptr, nullptr, &d.acl, nullptr,
	                    &sd) != ERROR_SUCCESS)
		return std::nullopt;
	d.descriptor.reset(sd);
	DWORD revision = 0;
	if (GetSecurityDescriptorControl(sd, &d.control, &revision) == 0)
		return std::nullopt;
	return d;
}

bool
same_dacl(const Dacl &a, const Dacl &b)
{
	constexpr SECURITY_DESCRIPTOR_CONTROL how =
	    SE_DACL_PRESENT | SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
	if ((a.control & how) != (b.control & how))
		return false;
	if (a.acl == nullptr || b.acl == nullptr)
		return a.acl == b.acl;
	return a.acl->AclSize == b.acl->AclSize &&
	       std::memcmp(a.acl, b.acl, a.acl->AclSize) == 0;
}

// Whether the new file has the old record's DACL as the folder gave it,
// as it has where the record has nothing but what it inherits from the
// folder. One with entries of its own is written in place instead, which
// keeps it as it is: a DACL set on the new file would change who may use
// the record where the file system keeps its own rights, and does under
// wine, whose files keep theirs as a mode (SetSecurityInfo made a record
// of mode 600 one of 775 there, a copy of the descriptor one of 770).
bool
has_dacl(const File &f, const Dacl &old)
{
	auto now = dacl_of(f);
	return now && same_dacl(*now, old);
}

} // namespace sys
