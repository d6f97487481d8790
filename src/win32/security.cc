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

} // namespace sys
