// Class ids (isA values) of the anchor classes. Concrete ids are unique, so a
// class-id test is enough to know which class an object is before its fields
// are read. Classes used only as parents answer their parent's id.
#pragma once

namespace ZORAnchorClassId {

// Every id lies between 0x7F82 and 0x7FF9, the range the key table indexes directly; an id outside
// it, or a repeated one, fails that table's constant build.
inline constexpr unsigned short ResourceAnchor = 0x7FF9;
// Its key entry uses the base rule, so it digests like a plain anchor of the same type and name.
inline constexpr unsigned short AppServerAnchor = 0x7FF7;
inline constexpr unsigned short ContainerAnchor = 0x7FF8;
inline constexpr unsigned short ContainerTransactionAnchor = 0x7FE1;
inline constexpr unsigned short ObjectPoolAnchor = 0x7FE0;
inline constexpr unsigned short EJBAnchor = 0x7FF6;
inline constexpr unsigned short EJBMethodAnchor = 0x7FF2;
inline constexpr unsigned short DBConnectionAnchor = 0x7FF3;
inline constexpr unsigned short ApplicationAnchor = 0x7FF1;
inline constexpr unsigned short ServletAnchor = 0x7FF0;
inline constexpr unsigned short ThreadAnchor = 0x7FEF;
inline constexpr unsigned short MethodAnchor = 0x7FEE;
inline constexpr unsigned short ContentionAnchor = 0x7FED;
inline constexpr unsigned short GCAnchor = 0x7FEB;
inline constexpr unsigned short ProfilerResourceAnchor = 0x7FDA;
inline constexpr unsigned short WorkloadDetailAnchor = 0x7FC5;
inline constexpr unsigned short WorkloadSumAnchor = 0x7FC4;
inline constexpr unsigned short HTTPAnchor = 0x7FC2;
inline constexpr unsigned short DataSourceAnchor = 0x7FC1;
inline constexpr unsigned short MQAccessAnchor = 0x7FC0;
// The ids are not in numeric order: 0x7F9D sits between 0x7FC0 and 0x7FBB.
inline constexpr unsigned short PNXSummaryAnchor = 0x7F9D;
inline constexpr unsigned short MethodSummaryAnchor = 0x7FBB;
inline constexpr unsigned short AFDetailAnchor = 0x7FB0;
inline constexpr unsigned short GCDetailAnchor = 0x7FAF;
inline constexpr unsigned short ServerRequestSummaryAnchor = 0x7F89;
inline constexpr unsigned short AppSrvOverviewAnchor = 0x7FBA;
inline constexpr unsigned short HXSEnvVarsAnchor = 0x7FAB;
inline constexpr unsigned short HXSJavaPropertyAnchor = 0x7F86;
inline constexpr unsigned short MessagesAnchor = 0x7FA2;
inline constexpr unsigned short CacheAnchor = 0x7F9C;
inline constexpr unsigned short CacheTemplateAnchor = 0x7F9B;
inline constexpr unsigned short J2CPoolAnchor = 0x7F9A;
inline constexpr unsigned short ORBAnchor = 0x7F99;
inline constexpr unsigned short ORBInterceptorAnchor = 0x7F98;
inline constexpr unsigned short ServletSessionsAnchor = 0x7F96;
// The thread-pool id 0x7F97 is one above the servlet-sessions id 0x7F96 listed before it.
inline constexpr unsigned short ThreadPoolAnchor = 0x7F97;
inline constexpr unsigned short WLMClientAnchor = 0x7F94;
inline constexpr unsigned short WLMServerAnchor = 0x7F95;
inline constexpr unsigned short QZMailAnchor = 0x7F85;
inline constexpr unsigned short QZImapAnchor = 0x7F84;
inline constexpr unsigned short QZPopAnchor = 0x7F83;
// The lowest id, 0x7F82, is the first slot of the key table's 120-slot direct index, of which 42
// are used.
inline constexpr unsigned short QZQueueManagerAnchor = 0x7F82;

}  // namespace ZORAnchorClassId
