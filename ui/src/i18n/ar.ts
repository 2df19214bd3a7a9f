// Arabic (written right to left). A key missing here falls back to English.
import type { Dictionary } from './dictionary';

export const ar: Dictionary = {
  'acct.settings': 'الإعدادات',
  'acct.signIn': 'سجّل الدخول للمزامنة',
  'acct.signOut': 'تسجيل الخروج',

  'auth.local': 'الاستخدام بدون حساب',
  'auth.notConfigured': 'المزامنة غير متاحة بعد في هذا الإصدار، لذا تُحفظ الملاحظات في هذا المتصفح فقط.',
  'auth.sub': 'ملاحظات خاصة، مشفّرة على جهازك ومتزامنة في كل مكان.',
  'auth.title': 'تسجيل الدخول إلى {app}',

  'boot.failed': 'تعذّر فتح ملاحظاتك: {error}',
  'boot.offline': 'اتصل بالإنترنت مرة واحدة لإكمال إعداد هذا الجهاز.',
  'boot.retry': 'إعادة المحاولة',

  'empty.backAll': 'العودة إلى كل الملاحظات',
  'empty.noMatch': 'لا شيء يطابق «{q}»',
  'empty.noMatchTitle': 'لا توجد ملاحظات مطابقة',
  'empty.none': 'لا توجد ملاحظات هنا بعد',
  'empty.noneHint': 'اكتب شيئًا، فكل ما تكتبه يُحفظ أولًا بأول.',
  'empty.notebookHint': 'الملاحظات التي تنشئها هنا تُحفظ في هذا الدفتر.',
  'empty.notebookTitle': 'هذا الدفتر فارغ',
  'empty.readOnly': 'لديك صلاحية العرض فقط في مساحة العمل هذه.',
  'empty.select': 'اختر ملاحظة أو اضغط {key}',
  'empty.trash': 'سلة المهملات فارغة',
  'empty.trashHint': 'تبقى الملاحظات المحذوفة هنا 30 يومًا، ثم تُحذف نهائيًا.',
  'empty.welcomeBody': 'تُحفظ الملاحظات على هذا الجهاز أولًا، لذا يعمل كل شيء دون اتصال.',
  'empty.welcomeTitle': 'مرحبًا بك في {app}',
  'empty.write': 'اكتب ملاحظة',

  'lang.label': 'اللغة',

  'list.clearSearch': 'مسح البحث',
  'list.count': { zero: 'لا توجد ملاحظات', one: 'ملاحظة واحدة', two: 'ملاحظتان', few: '{n} ملاحظات', many: '{n} ملاحظة', other: '{n} ملاحظة' },
  'list.emptiedTrash': 'تم إفراغ سلة المهملات',
  'list.emptyTrash': 'إفراغ سلة المهملات',
  'list.emptyTrashConfirm': 'هل تريد حذف كل ما في سلة المهملات نهائيًا؟ لا يمكن التراجع عن ذلك.',
  'list.othersSec': 'الملاحظات',
  'list.pinnedSec': 'المثبّتة',
  'list.results': 'نتائج البحث',
  'list.search': 'ابحث في الملاحظات والوسوم وقوائم المهام…',

  'lock.errGeneric': 'حدث خطأ ما: {msg}',
  'lock.lockedNote': 'ملاحظة مقفلة',
  'lock.nbEncryptedLabel': 'دفتر مشفّر',

  'menu.deleted': 'حُذف نهائيًا',

  'nav.all': 'كل الملاحظات',
  'nav.archive': 'الأرشيف',
  'nav.calendar': 'التقويم',
  'nav.newNotebook': 'دفتر جديد',
  'nav.notebookName': 'اسم الدفتر',
  'nav.notebooks': 'الدفاتر',
  'nav.notebooksEmpty': 'نظّم ملاحظاتك في دفاتر',
  'nav.pinned': 'المثبّتة',
  'nav.tags': 'الوسوم',
  'nav.tagsEmpty': 'تظهر الوسوم هنا',
  'nav.tasks': 'المهام المفتوحة',
  'nav.trash': 'سلة المهملات',

  'nb.deleteForeverConfirm': 'هل تريد حذف «{name}» وملاحظاته نهائيًا؟ لا يمكن التراجع عن ذلك.',
  'nb.inTrash': 'دفتر في سلة المهملات',
  'nb.restored': 'تمت استعادة الدفتر',

  'note.deleteForever': 'حذف نهائي',
  'note.new': 'ملاحظة جديدة',
  'note.notSynced': 'لم تُزامَن بعد',
  'note.restore': 'استعادة',
  'note.title': 'العنوان',
  'note.untitled': 'بلا عنوان',

  'role.viewer': 'عرض فقط',

  'theme.dark': 'داكن',
  'theme.label': 'المظهر',
  'theme.light': 'فاتح',
  'theme.system': 'النظام',

  'time.justNow': 'الآن',
};
